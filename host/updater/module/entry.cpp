// The updater module: the updater's download, signature and archive work with
// the libraries that only it needs (libcurl with its TLS stack, libsodium,
// libzip). The program loads it when a download first runs, not at start; the
// update check runs in the update check helper instead.
#include "host/updater/module/api.h"

namespace {

using namespace host::updater;
using host::Result;
using host::Status;

const module::Api kApi{
    module::Stamp{},
    &download_and_install,
    &download,
    &download_verified,
    &verify_signature,
    &install,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const host::updater::module::Api* gamebox_updater_module() {
  return &kApi;
}

// The updater module: the updater's network, signature and archive work with
// the libraries that only it needs (libcurl with its TLS stack, libsodium,
// libzip). The program loads it when the updater first runs, not at start.
#include "host/updater/module/api.h"

namespace {

using namespace host::updater;
using host::Result;
using host::Status;

Result<std::optional<UpdateRecord>> check(const Updater& updater) { return updater.check(); }

const module::Api kApi{
    module::Stamp{},
    &check,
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

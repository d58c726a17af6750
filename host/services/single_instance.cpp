#include "host/services/services.h"

namespace host::services {

struct SingleInstance::State {};

Status SingleInstance::start(const AppHandle&) { return {}; }
void SingleInstance::on_exit() {}

}  // namespace host::services

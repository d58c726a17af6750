// Fixture: the public API reaches all of nlohmann/json through a header it includes.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include "host/core/context.h"
#include "host/core/window_options.h"

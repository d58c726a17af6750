// Fixture: a public header that forward-declares JSON only, as it should.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include "host/base/result.h"

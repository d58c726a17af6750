// Fixture: a public header that includes all of nlohmann/json through a base header.
#pragma once
#include "host/base/result.h"
#include "host/base/json_value.h"

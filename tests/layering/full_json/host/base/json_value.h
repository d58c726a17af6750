// Fixture: a base header that holds JSON by including all of it.
#pragma once
#include <nlohmann/json.hpp>

// Fixture: a base header without JSON.
#pragma once
#include <string>

// Fixture: the permission authority includes the public API back.
#pragma once
#include "host/core/app.h"

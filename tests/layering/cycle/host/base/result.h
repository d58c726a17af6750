// Fixture: a base header that includes a layer above it.
#pragma once
#include "host/acl/acl.h"

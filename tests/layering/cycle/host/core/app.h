// Fixture: the public API includes the permission authority.
#pragma once
#include "host/acl/acl.h"

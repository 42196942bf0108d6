#pragma once
// Forwarding header: the type moved to host/base/result.hh. Kept for code not yet moved over.
#include "host/base/result.hh"

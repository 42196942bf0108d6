#include "host/app/context.hh"

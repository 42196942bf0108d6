#include "host/base/utf8.hh"
#include "host/platform/files.hh"

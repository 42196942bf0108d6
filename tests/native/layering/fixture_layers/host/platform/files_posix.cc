#include "host/base/result.hh"
#include "host/platform/files.hh"
  #  include <host/app/paths.hh>

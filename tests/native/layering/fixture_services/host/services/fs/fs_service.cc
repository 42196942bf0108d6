#include "host/services/fs/fs_scope.hh"
#include "host/app/paths.hh"
  #  include "host/services/path/path_ops.hh"
// #include "host/services/store/store_file.hh" in a comment is not an include

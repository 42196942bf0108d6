#include "host/services/fs/fs_service.hh"
#include "host/services/path/path_service.hh"
#include "host/services/store/store_service.hh"

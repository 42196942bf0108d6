#include "host/services/path/path_service.hh"
#include "host/app/app_handle.hh"

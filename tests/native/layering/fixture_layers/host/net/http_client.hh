#include "host/services/fs/fs_service.hh"

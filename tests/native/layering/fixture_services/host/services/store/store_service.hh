#include <host/services/fs/fs_service.hh>
#include "host/services/store/store_file.hh"

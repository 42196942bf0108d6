#include "host/assets/asset_table.hh"
#include <string>

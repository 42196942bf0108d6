#include "host/services/fs/atomic_file.hh"

#include "host/platform/replacement_file.hh"

namespace host {

// The page's file writes are flushed to disk before the rename: they hold the user's data.
tilvex::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return tilvex::platform::write_file_replacing(path, bytes, std::nullopt, true);
}

tilvex::Result<void> copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  return tilvex::platform::copy_file_replacing(from, to, true);
}

}  // namespace host

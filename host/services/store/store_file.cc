#include "host/services/store/store_file.hh"

#include <fstream>
#include <sstream>
#include <system_error>

#include "host/services/fs/atomic_file.hh"

namespace host {

std::optional<nlohmann::json> read_store_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto content = nlohmann::json::parse(text.str(), nullptr, false);
  if (content.is_discarded() || !content.is_object()) return std::nullopt;
  return content;
}

std::string format_store(const nlohmann::json& content) {
  return content.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

tilvex::Result<void> write_store_file(const std::filesystem::path& path, const nlohmann::json& content) {
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  if (error) return tilvex::fail("cannot create the folder " + path.parent_path().string() + ": " + error.message());
  return write_file_atomically(path, format_store(content));
}

}  // namespace host

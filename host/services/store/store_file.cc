#include "host/services/store/store_file.hh"

#include <cstdint>
#include <ctime>
#include <limits>
#include <string_view>
#include <system_error>

#include "host/app/json_text.hh"
#include "host/platform/files.hh"
#include "host/platform/replacement_file.hh"

namespace host {

namespace {

// "20240131T235959Z": sorts by time and holds no character a file name may not.
std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

StoreFile inspect_store_file(const std::filesystem::path& path) {
  using Kind = StoreFile::Kind;
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return {Kind::kMissing, {}, {}};
  if (error) return {Kind::kUnusable, {}, "cannot look at the file: " + error.message()};
  auto file = host::platform::read_regular_file(path, kMaxStoreFileBytes);
  if (file.problem == host::platform::ReadProblem::kNotRegularFile)
    return {Kind::kNotRegularFile, {}, host::platform::kNotRegularFileText};
  if (file.problem == host::platform::ReadProblem::kTooLarge)
    return {Kind::kUnusable,
            {},
            "it is larger than the " + std::to_string(kMaxStoreFileBytes >> 20) + " MiB a store may have"};
  // The caller names the path; of the read's detail ("cannot open|read <path>: ...") only the
  // step is told.
  if (!file)
    return {
        Kind::kUnusable, {}, file.detail.starts_with("cannot read ") ? "cannot read the file" : "cannot open the file"};
  auto content =
      host::parse_bounded_json(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
  if (!content) return {Kind::kUnusable, {}, content.error()};
  if (!content->is_object()) return {Kind::kUnusable, {}, "the file holds no JSON object"};
  return {Kind::kContent, std::move(*content), {}};
}

std::optional<nlohmann::json> read_store_file(const std::filesystem::path& path) {
  StoreFile found = inspect_store_file(path);
  if (found.kind != StoreFile::Kind::kContent) return std::nullopt;
  return std::move(found.content);
}

host::Result<std::optional<nlohmann::json>> load_store_file(const std::filesystem::path& path) {
  StoreFile found = inspect_store_file(path);
  switch (found.kind) {
    case StoreFile::Kind::kMissing: return std::optional<nlohmann::json>();
    case StoreFile::Kind::kContent: return std::optional<nlohmann::json>(std::move(found.content));
    case StoreFile::Kind::kUnusable: break;
    case StoreFile::Kind::kNotRegularFile:
      // Not the store's to move: a folder of that name may be anything of the installation's.
      return host::fail("the store file " + path.string() + " cannot be used (" + found.why +
                        "); it was left where it is");
  }
  std::string why = "the store file " + path.string() + " cannot be used (" + found.why + ")";
  auto kept = host::platform::rename_aside(path, ".unreadable-" + utc_stamp());
  if (!kept) return host::fail(why + " and could not be kept aside: " + kept.error());
  return host::fail(why + "; it was kept as " + kept->string());
}

std::string format_store(const nlohmann::json& content) { return host::json_text(content, 2); }

host::Result<void> write_store_file(const std::filesystem::path& path, const nlohmann::json& content) {
  // Its own error: a missing file (the first save) sets it and is no failure.
  std::error_code look;
  auto status = std::filesystem::status(path, look);
  if (!look && status.type() != std::filesystem::file_type::regular)
    return host::fail(host::platform::kNotRegularFileText);
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  if (error) return host::fail("cannot create the folder " + path.parent_path().string() + ": " + error.message());
  // Flushed before the rename: the settings would be lost with a half-written file.
  return host::platform::write_file_replacing(path, format_store(content), std::nullopt, true);
}

}  // namespace host

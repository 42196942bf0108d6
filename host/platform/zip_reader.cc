#include "host/platform/zip_reader.hh"

#include <zip.h>

#include <algorithm>

namespace tilvex::platform {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Length of a Windows prefix at the start of a name: a drive ("C:"), or the UNC
// ("\\server\share"), verbatim ("\\?\...", "\\?\UNC\server\share") and device ("\\.\name")
// forms. Both separators count, as in the names themselves.
std::size_t windows_prefix_length(std::string_view name) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return 2;
  if (name.size() < 2 || !is_separator(name[0]) || !is_separator(name[1])) return 0;
  auto component_end = [&](std::size_t from) {
    while (from < name.size() && !is_separator(name[from])) ++from;
    return from;
  };
  std::size_t at = 2;
  if (name.size() > 3 && (name[2] == '?' || name[2] == '.') && is_separator(name[3])) {
    std::size_t first_end = component_end(4);
    if (name[2] == '?' && name.substr(4, first_end - 4) == "UNC") {
      std::size_t server_end = component_end(std::min(first_end + 1, name.size()));
      return component_end(std::min(server_end + 1, name.size()));
    }
    return first_end;
  }
  std::size_t server_end = component_end(at);
  return component_end(std::min(server_end + 1, name.size()));
}

}  // namespace

ZipEntryStream::ZipEntryStream(zip_file* file, std::vector<std::uint8_t>& buffer) : file_(file), buffer_(&buffer) {}
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;
void ZipEntryStream::Closer::operator()(zip_file* file) const { zip_fclose(file); }

std::span<const std::uint8_t> ZipEntryStream::next() {
  if (!file_ || !error_.empty()) return {};
  zip_int64_t got = zip_fread(file_.get(), buffer_->data(), buffer_->size());
  if (got < 0) {
    zip_error_t* error = zip_file_get_error(file_.get());
    error_ = zip_error_code_zip(error) == ZIP_ER_CRC ? kZipCrcMismatch : zip_error_strerror(error);
    return {};
  }
  return {buffer_->data(), static_cast<std::size_t>(got)};
}

void ZipReader::Closer::operator()(zip* archive) const { zip_discard(archive); }
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(std::span<const std::uint8_t> archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* opened = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (opened == nullptr) {
    if (source != nullptr) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  return ZipReader(opened, archive);
}

std::optional<std::uint64_t> ZipReader::count() const {
  zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
  if (count < 0) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

std::optional<std::vector<ZipDirectoryEntry>> ZipReader::directory() const {
  auto entries = count();
  if (!entries) return std::nullopt;
  std::vector<std::string> library_names;
  library_names.reserve(*entries);
  for (std::uint64_t i = 0; i < *entries; ++i) {
    const char* name = zip_get_name(zip_.get(), i, ZIP_FL_ENC_RAW);
    library_names.emplace_back(name != nullptr ? name : "");
  }
  return read_zip_directory(bytes_, library_names);
}

Result<ZipEntryInfo> ZipReader::info(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip_.get(), index, ZIP_FL_ENC_RAW, &stat) != 0) return fail(zip_strerror(zip_.get()));
  constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & needed) != needed) return fail("incomplete directory record");
  return ZipEntryInfo{stat.size, stat.crc, stat.comp_method, stat.encryption_method != ZIP_EM_NONE};
}

std::optional<std::uint32_t> ZipReader::unix_mode(std::uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip_.get(), index, 0, &system, &attributes) != 0) return std::nullopt;
  if (system != ZIP_OPSYS_UNIX || (attributes >> 16) == 0) return std::nullopt;
  return (attributes >> 16) & 07777;
}

bool ZipReader::decodes(std::uint16_t method) { return zip_compression_method_supported(method, 0) != 0; }

Result<ZipEntryStream> ZipReader::open_entry(std::uint64_t index, bool raw, std::vector<std::uint8_t>& buffer) const {
  zip_file_t* opened = zip_fopen_index(zip_.get(), index, raw ? ZIP_FL_COMPRESSED : 0);
  if (opened == nullptr) return fail(zip_strerror(zip_.get()));
  return ZipEntryStream(opened, buffer);
}

ZipEntryPath read_entry_path(std::string_view stored_name) {
  stored_name = stored_name.substr(0, stored_name.find('\0'));
  stored_name.remove_prefix(windows_prefix_length(stored_name));
  ZipEntryPath path;
  std::size_t at = 0;
  while (at <= stored_name.size()) {
    std::size_t end = at;
    while (end < stored_name.size() && !is_separator(stored_name[end])) ++end;
    std::string_view component = stored_name.substr(at, end - at);
    if (component == "..") path.climbs = true;
    else if (!component.empty() && component != ".") path.components.emplace_back(component);
    at = end + 1;
  }
  return path;
}

}  // namespace tilvex::platform

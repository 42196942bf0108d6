#include "host/platform/zip_reader.hh"

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace host::platform {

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

// The archive's bytes as libzip reads them, seekable, noting where the first read begins
// while asked to.
class ZipReader::Source {
 public:
  explicit Source(std::span<const std::uint8_t> bytes) : bytes_(bytes) { zip_error_init(&error_); }
  ~Source() { zip_error_fini(&error_); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  struct Reads {
    bool any = false;
    std::uint64_t first = 0;  // where the first read began
  };

  void watch() {
    reads_ = Reads{};
    watching_ = true;
  }
  Reads stop() {
    watching_ = false;
    return reads_;
  }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<Source*>(state)->handle(data, length, command);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN: position_ = 0; return 0;
      case ZIP_SOURCE_READ: {
        std::uint64_t n = position_ < bytes_.size() ? std::min<std::uint64_t>(length, bytes_.size() - position_) : 0;
        if (n > 0) std::memcpy(data, bytes_.data() + position_, n);
        if (watching_ && n > 0 && !reads_.any) reads_ = Reads{true, position_};
        position_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
        if (stat == nullptr) return -1;
        zip_stat_init(stat);
        stat->size = bytes_.size();
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_SEEK: {
        zip_int64_t at = zip_source_seek_compute_offset(position_, bytes_.size(), data, length, &error_);
        if (at < 0) return -1;
        position_ = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  zip_error_t error_;
  bool watching_ = false;
  Reads reads_;
};

void ZipReader::Closer::operator()(zip* archive) const { zip_discard(archive); }
ZipReader::ZipReader(std::unique_ptr<Source> source, zip* archive) : source_(std::move(source)), zip_(archive) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(std::span<const std::uint8_t> archive) {
  auto state = std::make_unique<Source>(archive);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&Source::callback, state.get(), &error);
  zip_t* opened = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (opened == nullptr) {
    if (source != nullptr) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  return ZipReader(std::move(state), opened);
}

std::optional<std::uint64_t> ZipReader::count() const {
  zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
  if (count < 0) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

Result<std::string> ZipReader::name(std::uint64_t index) const {
  const char* name = zip_get_name(zip_.get(), index, ZIP_FL_ENC_GUESS);
  if (name == nullptr) return fail(zip_strerror(zip_.get()));
  return std::string(name);
}

Result<ZipEntryInfo> ZipReader::info(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip_.get(), index, 0, &stat) != 0) return fail(zip_strerror(zip_.get()));
  constexpr zip_uint64_t needed =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & needed) != needed) return fail("incomplete directory record");
  return ZipEntryInfo{stat.size, stat.comp_size, stat.crc, stat.comp_method, stat.encryption_method != ZIP_EM_NONE};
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

Result<ZipEntrySpan> ZipReader::span(std::uint64_t index) const {
  auto entry = info(index);
  if (!entry) return fail(entry.error());
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip_.get(), index, ZIP_FL_COMPRESSED),
                                                          &zip_fclose);
  if (!file) return fail(zip_strerror(zip_.get()));
  if (entry->compressed_size == 0) return ZipEntrySpan{};
  // The first read of the raw data begins where libzip found it.
  std::uint8_t first = 0;
  source_->watch();
  zip_int64_t got = zip_fread(file.get(), &first, 1);
  Source::Reads data = source_->stop();
  if (got != 1 || !data.any) return fail("its data cannot be read");
  std::uint64_t end =
      data.first > UINT64_MAX - entry->compressed_size ? UINT64_MAX : data.first + entry->compressed_size;
  return ZipEntrySpan{data.first, end};
}

Result<void> check_no_shared_data(const ZipReader& reader, std::span<const std::uint64_t> indices) {
  struct Placed {
    ZipEntrySpan span;
    std::uint64_t index;
  };
  std::vector<Placed> placed;
  placed.reserve(indices.size());
  for (std::uint64_t index : indices) {
    auto span = reader.span(index);
    if (!span) break;
    if (span->begin < span->end) placed.push_back({*span, index});
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.span.begin < b.span.begin; });
  // In the order of their beginnings, any overlap shows between neighbours.
  for (std::size_t i = 1; i < placed.size(); ++i) {
    if (placed[i].span.begin >= placed[i - 1].span.end) continue;
    auto name_of = [&](std::uint64_t index) {
      auto name = reader.name(index);
      return name ? *name : "#" + std::to_string(index);
    };
    return fail("entries " + name_of(placed[i - 1].index) + " and " + name_of(placed[i].index) +
                " share their data in the archive");
  }
  return {};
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

}  // namespace host::platform

#include "host/platform/zip_reader.hh"

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace host::platform {

namespace {

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// A drive prefix ("C:") at the start of a name.
std::size_t drive_prefix_length(std::string_view name) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return name.size() >= 2 && is_letter(name[0]) && name[1] == ':' ? 2 : 0;
}

constexpr std::string_view kLocalSignature("PK\x03\x04", 4);
constexpr std::uint64_t kLocalHeaderSize = 30;
// libzip skips a local header's first 26 bytes and reads its name and extra lengths from there.
constexpr std::uint64_t kLocalLengthsAt = 26;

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
  std::span<const std::uint8_t> bytes() const { return bytes_; }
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
  std::string text(name);
  if (text.find(' ') == std::string::npos) return text;
  // libzip has made each NUL of the stored name a blank; the local header's copy of the name
  // still holds them. A blank stays one byte in every encoding libzip converts from, so the
  // n-th blank of the stored name is the n-th of the text.
  const char* raw = zip_get_name(zip_.get(), index, ZIP_FL_ENC_RAW);
  auto local = local_name(index);
  if (raw == nullptr || !local || local->size() != std::strlen(raw)) return text;
  for (std::size_t i = 0; i < local->size(); ++i)
    if ((*local)[i] != raw[i] && !((*local)[i] == '\0' && raw[i] == ' ')) return text;
  std::size_t blank = 0;
  for (std::size_t i = 0; i < local->size(); ++i) {
    if (raw[i] != ' ') continue;
    blank = text.find(' ', blank);
    if (blank == std::string::npos) break;
    if ((*local)[i] == '\0') text[blank] = '\0';
    ++blank;
  }
  return text;
}

Result<ZipReader::OpenedFile> ZipReader::open_file(std::uint64_t index, bool raw) const {
  source_->watch();
  zip_file_t* opened = zip_fopen_index(zip_.get(), index, raw ? ZIP_FL_COMPRESSED : 0);
  Source::Reads reads = source_->stop();
  if (opened == nullptr) return fail(zip_strerror(zip_.get()));
  OpenedFile file{std::unique_ptr<zip_file_t, FileCloser>(opened), std::nullopt};
  // libzip itself reads past a local header's signature; a header that is not one is damage.
  std::span<const std::uint8_t> bytes = source_->bytes();
  // An entry without data is opened without reading its header: nothing of it is used.
  if (!reads.any) return file;
  if (reads.first < kLocalLengthsAt || reads.first - kLocalLengthsAt + kLocalHeaderSize > bytes.size())
    return fail("its local header cannot be found");
  file.header = reads.first - kLocalLengthsAt;
  if (std::memcmp(bytes.data() + *file.header, kLocalSignature.data(), kLocalSignature.size()) != 0)
    return fail("its local header is damaged: no local header signature");
  return file;
}

std::optional<std::string_view> ZipReader::local_name(std::uint64_t index) const {
  auto opened = open_file(index, true);
  if (!opened || !opened->header) return std::nullopt;
  std::span<const std::uint8_t> bytes = source_->bytes();
  std::uint64_t header = *opened->header;
  std::uint64_t length = bytes[header + kLocalLengthsAt] | (bytes[header + kLocalLengthsAt + 1] << 8);
  if (header + kLocalHeaderSize + length > bytes.size()) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data() + header + kLocalHeaderSize), length);
}

void ZipReader::FileCloser::operator()(zip_file* file) const { zip_fclose(file); }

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
  auto opened = open_file(index, raw);
  if (!opened) return fail(opened.error());
  return ZipEntryStream(opened->file.release(), buffer);
}

Result<ZipEntrySpan> ZipReader::span(std::uint64_t index) const {
  auto entry = info(index);
  if (!entry) return fail(entry.error());
  auto opened = open_file(index, true);
  if (!opened) return fail(opened.error());
  zip_file_t* file = opened->file.get();
  if (entry->compressed_size == 0) return ZipEntrySpan{};
  // The first read of the raw data begins where libzip found it.
  std::uint8_t first = 0;
  source_->watch();
  zip_int64_t got = zip_fread(file, &first, 1);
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

std::string_view ZipEntryPath::component(std::size_t index) const {
  std::size_t begin = index == 0 ? 0 : ends_[index - 1] + 1;
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

std::string_view ZipEntryPath::prefix(std::size_t count) const {
  return count == 0 ? std::string_view() : std::string_view(text_).substr(0, ends_[count - 1]);
}

std::vector<std::string_view> ZipEntryPath::components() const {
  std::vector<std::string_view> all;
  all.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) all.push_back(component(i));
  return all;
}

std::size_t ZipEntryPath::shared_components(const ZipEntryPath& other) const {
  std::size_t length = std::min(text_.size(), other.text_.size());
  // Equal blocks are skipped with memcmp; the byte where the texts differ is looked for only
  // in the block that holds it.
  constexpr std::size_t kBlock = 64;
  std::size_t same = 0;
  while (same + kBlock <= length && std::memcmp(text_.data() + same, other.text_.data() + same, kBlock) == 0)
    same += kBlock;
  while (same < length && text_[same] == other.text_[same]) ++same;
  // Both texts separate their components at the same places up to `same`; a component ending
  // right there is shared when it ends there in the other path too.
  auto shared = static_cast<std::size_t>(std::lower_bound(ends_.begin(), ends_.end(), same) - ends_.begin());
  if (shared < ends_.size() && shared < other.ends_.size() && ends_[shared] == same && other.ends_[shared] == same)
    ++shared;
  return shared;
}

namespace {

enum class ComponentKind { kDropped, kClimb, kPlain };

// "", "." and ".." are dropped, ".." noted as well. Compared by hand: most components of a
// deep name are a byte or two.
ComponentKind kind_of(std::string_view component) {
  if (component.empty()) return ComponentKind::kDropped;
  if (component[0] == '.' && component.size() <= 2) {
    if (component.size() == 1) return ComponentKind::kDropped;
    if (component[1] == '.') return ComponentKind::kClimb;
  }
  return ComponentKind::kPlain;
}

// The name as read: cut at the first NUL, without a drive prefix.
std::string_view readable_part(std::string_view stored_name) {
  stored_name = stored_name.substr(0, stored_name.find('\0'));
  stored_name.remove_prefix(drive_prefix_length(stored_name));
  return stored_name;
}

}  // namespace

ZipEntryPath read_entry_path(std::string_view stored_name, std::size_t dropped) {
  std::string_view name = readable_part(stored_name);
  ZipEntryPath path;
  // One pass over the bytes, each component written in place as it is read: the cleaned text
  // is never longer than the name, nor has it more components than half its bytes and one.
  path.text_.resize(name.size());
  path.ends_.reserve(name.size() / 2 + 1);
  char* text = path.text_.data();
  std::size_t start = 0;  // where the component being read is written
  std::size_t at = 0;
  auto finish_component = [&] {
    ComponentKind kind = kind_of(std::string_view(text + start, at - start));
    if (kind == ComponentKind::kClimb) path.climbs = true;
    if (kind == ComponentKind::kPlain && dropped > 0) {
      --dropped;
    } else if (kind == ComponentKind::kPlain) {
      path.ends_.push_back(static_cast<std::uint32_t>(at));
      start = at + 1;  // after the "/" that joins it to the next
    }
    at = start;
  };
  for (char c : name) {
    if (is_separator(c)) finish_component();
    else text[at++] = c;
  }
  finish_component();
  for (std::size_t i = 0; i + 1 < path.ends_.size(); ++i) text[path.ends_[i]] = '/';
  path.text_.resize(path.ends_.empty() ? 0 : path.ends_.back());
  return path;
}

std::optional<std::string_view> first_entry_component(std::string_view stored_name) {
  std::string_view name = readable_part(stored_name);
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t stop = at;
    while (stop < name.size() && !is_separator(name[stop])) ++stop;
    std::string_view component = name.substr(at, stop - at);
    if (kind_of(component) == ComponentKind::kPlain) return component;
    at = stop + 1;
  }
  return std::nullopt;
}

}  // namespace host::platform

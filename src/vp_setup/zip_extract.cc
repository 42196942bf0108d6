#include "src/vp_setup/zip_extract.hh"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "host/platform/files.hh"
#include "host/platform/folder_handle.hh"
#include "host/platform/zip_reader.hh"
#include "src/vp_setup/deflate64.hh"
#include "src/vp_setup/file_io.hh"

namespace vp_setup {

namespace {

namespace platform = tilvex::platform;
using platform::FileMode;
using Bytes = std::span<const std::uint8_t>;
using Sink = std::function<bool(Bytes)>;

constexpr std::size_t kBufferSize = 256 * 1024;
// Decoders size their window from the stream's own header, so a few hostile bytes could ask
// for gigabytes. The bound is fixed, whatever the archive declares: 128 MiB is twice what the
// strongest presets of 7-Zip and xz use, and the largest window zstd writes without --long.
constexpr std::uint64_t kMaxWindowBytes = std::uint64_t{128} << 20;
constexpr int kMaxZstdWindowLog = 27;  // 2^27 = kMaxWindowBytes
// XZ counts its whole decoder, a little more than the window.
constexpr std::uint64_t kXzMemoryLimit = kMaxWindowBytes + (std::uint64_t{8} << 20);

constexpr std::size_t kLzmaPropertiesSize = 5;  // lc/lp/pb byte and the dictionary size

constexpr std::uint16_t kMethodDeflate64 = 9;
constexpr std::uint16_t kMethodLzma = 14;
constexpr std::uint16_t kMethodZstd = 93;
constexpr std::uint16_t kMethodXz = 95;

using tilvex::platform::ZipEntryStream;
using tilvex::platform::ZipReader;
constexpr const char* kCrcMismatch = tilvex::platform::kZipCrcMismatch;

tilvex::Failure refused() { return tilvex::fail("output refused"); }

tilvex::Result<void> copy_decoded(ZipEntryStream& in, const Sink& sink) {
  for (Bytes piece = in.next(); !piece.empty(); piece = in.next())
    if (!sink(piece)) return refused();
  if (!in.error().empty()) return tilvex::fail(in.error());
  return {};
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

std::string lzma_text(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "the XZ stream needs more than the allowed " + mebibytes(kXzMemoryLimit) + " of memory";
    case LZMA_FORMAT_ERROR: return "not an XZ stream";
    case LZMA_OPTIONS_ERROR: return "unsupported LZMA options";
    case LZMA_DATA_ERROR: return "corrupt LZMA data";
    case LZMA_BUF_ERROR: return "compressed data ends early";
    default: return "LZMA error " + std::to_string(static_cast<int>(code));
  }
}

struct LzmaEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

tilvex::Result<void> run_lzma(lzma_stream& stream, Bytes piece, ZipEntryStream& in, const Sink& sink) {
  std::vector<std::uint8_t> out(kBufferSize);
  bool input_done = false;
  for (;;) {
    if (piece.empty() && !input_done) {
      piece = in.next();
      input_done = piece.empty();
    }
    stream.next_in = piece.data();
    stream.avail_in = piece.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret code = lzma_code(&stream, input_done ? LZMA_FINISH : LZMA_RUN);
    piece = piece.subspan(piece.size() - stream.avail_in);
    std::size_t produced = out.size() - stream.avail_out;
    if (produced > 0 && !sink(Bytes(out.data(), produced))) return refused();
    if (code == LZMA_STREAM_END) return {};
    if (code != LZMA_OK) return tilvex::fail(in.error().empty() ? lzma_text(code) : in.error());
  }
}

tilvex::Result<void> decode_xz(ZipEntryStream& in, const Sink& sink) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_ret code = lzma_stream_decoder(&stream, kXzMemoryLimit, 0); code != LZMA_OK)
    return tilvex::fail(lzma_text(code));
  std::unique_ptr<lzma_stream, LzmaEnd> end(&stream);
  return run_lzma(stream, {}, in, sink);
}

// Zip's LZMA entries: 2 version bytes, a 2-byte properties size, the properties, then a raw
// LZMA1 stream with or without an end marker; the size comes from the directory.
tilvex::Result<void> decode_lzma(ZipEntryStream& in, const Sink& sink, std::uint64_t size) {
  Bytes piece;
  auto take = [&](std::uint8_t* to, std::size_t n) {
    while (n > 0) {
      while (piece.empty()) {
        piece = in.next();
        if (piece.empty()) return false;
      }
      std::size_t step = std::min(n, piece.size());
      std::memcpy(to, piece.data(), step);
      piece = piece.subspan(step);
      to += step;
      n -= step;
    }
    return true;
  };
  std::uint8_t header[4 + kLzmaPropertiesSize];
  if (!take(header, 4)) return tilvex::fail(in.error().empty() ? "LZMA header ends early" : in.error());
  if ((header[2] | (header[3] << 8)) != kLzmaPropertiesSize) return tilvex::fail("unsupported LZMA properties size");
  if (!take(header + 4, kLzmaPropertiesSize))
    return tilvex::fail(in.error().empty() ? "LZMA header ends early" : in.error());

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, header + 4, kLzmaPropertiesSize) != LZMA_OK)
    return tilvex::fail("invalid LZMA properties");
  std::unique_ptr<void, decltype(&std::free)> owned(filters[0].options, &std::free);
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<std::uint32_t>(size);
  options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
  // No match reaches further back than the entry is long, so a larger dictionary than
  // that is never used and need not be allocated.
  std::uint64_t useful = std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN);
  if (options->dict_size > useful) options->dict_size = static_cast<std::uint32_t>(useful);
  // The declared size can lie as much as the header: the window has a fixed bound too.
  if (options->dict_size > kMaxWindowBytes)
    return tilvex::fail("the LZMA dictionary of " + mebibytes(options->dict_size) + " is larger than the allowed " +
                        mebibytes(kMaxWindowBytes));

  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_ret code = lzma_raw_decoder(&stream, filters); code != LZMA_OK) return tilvex::fail(lzma_text(code));
  std::unique_ptr<lzma_stream, LzmaEnd> end(&stream);
  return run_lzma(stream, piece, in, sink);
}

tilvex::Result<void> decode_zstd(ZipEntryStream& in, const Sink& sink) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return tilvex::fail("out of memory");
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kMaxZstdWindowLog);
  std::vector<std::uint8_t> out(kBufferSize);
  Bytes piece;
  std::size_t pending = 1;  // 0 once a frame is complete and flushed
  bool output_full = false;
  for (;;) {
    // More input is needed unless the last call left decoded bytes behind.
    if (piece.empty() && !output_full) {
      piece = in.next();
      if (piece.empty()) break;
    }
    ZSTD_inBuffer input{piece.data(), piece.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    std::size_t code = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
      return tilvex::fail("the Zstandard window is larger than the allowed " + mebibytes(kMaxWindowBytes));
    if (ZSTD_isError(code)) return tilvex::fail(std::string("corrupt Zstandard data: ") + ZSTD_getErrorName(code));
    piece = piece.subspan(input.pos);
    if (output.pos > 0 && !sink(Bytes(out.data(), output.pos))) return refused();
    pending = code;
    output_full = output.pos == output.size;
  }
  if (!in.error().empty()) return tilvex::fail(in.error());
  if (pending != 0) return tilvex::fail("compressed data ends early");
  return {};
}

// Collects an entry's decoded bytes into its new file, with their count and CRC-32.
struct EntryWriter {
  EntryWriter(detail::ReplacementFile& file, std::uint64_t expected) : file(file), expected(expected) {}
  detail::ReplacementFile& file;
  std::uint64_t expected;
  std::uint64_t written = 0;
  std::uint32_t crc = 0;
  std::string error;

  bool operator()(Bytes bytes) {
    if (bytes.size() > expected - written) {
      error = "more data than its declared size of " + std::to_string(expected) + " bytes";
      return false;
    }
    crc = static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
    auto done = file.write(bytes);
    if (!done) {
      error = done.error();
      return false;
    }
    written += bytes.size();
    return true;
  }
};

// An entry whose stored name ends with "/" is a folder.
bool names_folder(const std::string& name) { return !name.empty() && name.back() == '/'; }

std::string joined(const std::vector<std::string>& components) {
  std::string text;
  for (const auto& c : components) {
    if (!text.empty()) text += '/';
    text += c;
  }
  return text;
}

// The mode the process's umask leaves of `mode`, without the bits no archive may set: write
// access for everyone, set-user-id, set-group-id and sticky.
FileMode bounded_mode(FileMode mode, FileMode umask) { return mode & 0777 & ~umask & ~platform::kWritableByOthers; }

// The folders below the target, walked one component at a time. Links are followed only
// where one was there before the extraction began (a folder the user keeps on another disk):
// entries never become links, so any other link was put there by someone else meanwhile.
class TargetFolders {
 public:
  TargetFolders(const std::filesystem::path& target, FileMode umask) : target_(target), umask_(umask) {}

  tilvex::Result<void> open_target() {
    // The target itself may be a link (a data folder kept on another disk).
    auto opened = platform::FolderHandle::open(target_);
    if (!opened) return tilvex::fail("cannot open the target folder " + target_.string() + ": " + opened.error());
    target_folder_.emplace(std::move(*opened));
    return {};
  }

  // Notes the links found now at the folders the entries' paths pass through: the first
  // `folders[i]` components of `paths[i]`.
  void note_links(const std::vector<std::vector<std::string>>& paths, const std::vector<std::size_t>& folders) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::string relative;
      for (std::size_t level = 0; level < folders[i]; ++level) {
        relative += (level > 0 ? "/" : "") + paths[i][level];
        if (!seen.insert(relative).second) continue;
        if (auto link = target_folder_->link_identity(relative)) links_.emplace(relative, *link);
      }
    }
  }

  // Opens the folder made of the first `count` components of `path`, creating those missing.
  tilvex::Result<platform::FolderHandle> open(const std::vector<std::string>& path, std::size_t count) {
    auto folder = target_folder_->duplicate();
    if (!folder) return tilvex::fail("cannot open the target folder " + target_.string() + ": " + folder.error());
    std::filesystem::path at = target_;
    std::string relative;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = path[i];
      at /= name;
      relative += (i > 0 ? "/" : "") + name;
      auto child = folder->open_or_create_child(name, bounded_mode(0777, umask_));
      if (child.created) created_.insert(relative);
      if (!child.folder && child.problem == platform::ChildProblem::kLink) {
        auto known = links_.find(relative);
        if (known != links_.end() && created_.count(relative) == 0)
          child = folder->open_through_link(name, known->second);
      }
      if (!child.folder) {
        switch (child.problem) {
          case platform::ChildProblem::kCannotCreate:
            return tilvex::fail("cannot create folder " + at.string() + ": " + child.os_error);
          case platform::ChildProblem::kLink:
            return tilvex::fail(at.string() + " is a symbolic link; nothing is extracted through it");
          case platform::ChildProblem::kFileInTheWay:
            return tilvex::fail("cannot create folder " + at.string() + ": a file is in the way");
          case platform::ChildProblem::kCannotOpen: break;
        }
        return tilvex::fail("cannot open folder " + at.string() + ": " + child.os_error);
      }
      folder = std::move(*child.folder);
    }
    return folder;
  }

  // Whether this extraction made the folder; only those get the archive's modes.
  bool created(const std::vector<std::string>& path) const { return created_.count(joined(path)) != 0; }

 private:
  const std::filesystem::path& target_;
  FileMode umask_;
  std::optional<platform::FolderHandle> target_folder_;
  std::set<std::string> created_;
  std::map<std::string, platform::FolderLinkIdentity> links_;
};

class Extraction {
 public:
  Extraction(Bytes archive, const std::filesystem::path& target, const ExtractOptions& options)
      : archive_(archive),
        target_(target),
        options_(options),
        buffer_(kBufferSize),
        umask_(platform::process_umask()),
        folders_(target, umask_) {}

  tilvex::Result<void> run() {
    std::error_code error;
    if (!std::filesystem::exists(target_, error) && !std::filesystem::create_directory(target_, error))
      return tilvex::fail("cannot create the target folder " + target_.string() + ": " + error.message());

    if (archive_.empty()) return tilvex::fail("not a zip archive: no bytes");
    auto reader = ZipReader::open(archive_);
    if (!reader) {
      log(LogLevel::Debug, "not a zip archive: " + reader.error());
      return tilvex::fail("not a zip archive: " + reader.error());
    }
    reader_ = &*reader;

    auto entries = reader_->count();
    if (!entries) return tilvex::fail("not a zip archive: no entry count");
    const std::uint64_t count = *entries;
    log(LogLevel::Debug, "extracting " + std::to_string(count) + " entries into " + target_.string());
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> paths;
    names.reserve(count);
    paths.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      auto name = reader_->name(i);
      if (!name) return tilvex::fail("not a zip archive: its central directory cannot be read");
      names.push_back(std::move(*name));
      paths.push_back(clean_entry_path(names.back()));
    }
    if (options_.strip_top_folder && apply_top_folder_rule(paths))
      log(LogLevel::Debug, "the archive's top folder is dropped from every entry");

    // What each entry passes through, and the entries whose data is decoded.
    std::vector<std::size_t> folders(count);
    std::vector<std::uint64_t> decoded;
    for (std::uint64_t i = 0; i < count; ++i) {
      bool folder = names_folder(names[i]);
      folders[i] = folder ? paths[i].size() : paths[i].empty() ? 0 : paths[i].size() - 1;
      if (!folder && !paths[i].empty()) decoded.push_back(i);
    }
    if (auto apart = platform::check_no_shared_data(*reader_, decoded); !apart)
      return tilvex::fail("refused: " + apart.error());

    if (auto opened = folders_.open_target(); !opened) return opened;
    folders_.note_links(paths, folders);
    budget_ = options_.max_output_bytes;
    for (std::uint64_t i = 0; i < count; ++i) {
      auto done = entry(i, names[i], paths[i]);
      if (!done) {
        log(LogLevel::Debug, "extraction stopped: " + done.error());
        return done;
      }
    }
    log(LogLevel::Debug, "extracted " + std::to_string(count) + " entries into " + target_.string());
    return {};
  }

 private:
  void log(LogLevel level, const std::string& message) const {
    if (options_.log) options_.log(level, kZipLogTarget, message);
  }

  std::optional<FileMode> unix_mode(std::uint64_t index) const {
    auto mode = reader_->unix_mode(index);
    if (!mode) return std::nullopt;
    return static_cast<FileMode>(*mode);
  }

  tilvex::Result<void> folder_entry(const std::string& relative, const std::vector<std::string>& path,
                                    std::optional<FileMode> mode) {
    log(LogLevel::Trace, "folder " + relative);
    auto folder = folders_.open(path, path.size());
    if (!folder) return tilvex::fail(folder.error());
    // A folder that was there before keeps its mode. The owner keeps full access, or the
    // folder's own entries could not be written.
    if (!mode || !folders_.created(path)) return {};
    if (auto set = folder->set_mode(bounded_mode(*mode, umask_) | 0700); !set) {
      std::filesystem::path out = target_;
      for (const auto& component : path) out /= component;
      return tilvex::fail("cannot set the permissions of " + out.string() + ": " + set.error());
    }
    return {};
  }

  tilvex::Result<void> entry(std::uint64_t index, const std::string& name, const std::vector<std::string>& path) {
    if (path.empty()) {
      log(LogLevel::Trace, "entry " + std::to_string(index) + " skipped: no path left");
      return {};
    }
    std::string relative = joined(path);
    std::optional<FileMode> mode = unix_mode(index);
    if (names_folder(name)) return folder_entry(relative, path, mode);

    std::filesystem::path out = target_;
    for (const auto& component : path) out /= component;
    auto info = reader_->info(index);
    if (!info) return tilvex::fail("entry " + relative + ": " + info.error());
    const tilvex::platform::ZipEntryInfo& stat = *info;
    if (stat.encrypted) return tilvex::fail("entry " + relative + ": encrypted entries cannot be read");
    bool by_libzip = ZipReader::decodes(stat.method);
    if (!by_libzip && stat.method != kMethodDeflate64 && stat.method != kMethodLzma && stat.method != kMethodXz &&
        stat.method != kMethodZstd)
      return tilvex::fail("entry " + relative + ": unsupported compression method " + std::to_string(stat.method));
    if (stat.size > budget_)
      return tilvex::fail("entry " + relative + ": its " + std::to_string(stat.size) +
                          " bytes pass the output limit of " + std::to_string(options_.max_output_bytes) +
                          " bytes for one extraction");
    log(LogLevel::Trace,
        "file " + relative + " (" + std::to_string(stat.size) + " bytes, method " + std::to_string(stat.method) + ")");

    if (auto folder = folders_.open(path, path.size() - 1); !folder)
      return tilvex::fail("entry " + relative + ": " + folder.error());

    auto opened = reader_->open_entry(index, !by_libzip, buffer_);
    if (!opened) return tilvex::fail("entry " + relative + ": " + opened.error());
    ZipEntryStream& in = *opened;

    auto file = detail::ReplacementFile::create(out);
    if (!file) return tilvex::fail(file.error());
    EntryWriter writer(*file, stat.size);
    Sink sink = std::ref(writer);
    tilvex::Result<void> decoded = tilvex::fail("not decoded");
    if (by_libzip) {
      decoded = copy_decoded(in, sink);
    } else if (stat.method == kMethodDeflate64) {
      decoded = inflate(
          DeflateFormat::Deflate64, [&] { return in.next(); }, sink);
      if (!decoded && !in.error().empty()) decoded = tilvex::fail(in.error());
    } else if (stat.method == kMethodLzma) {
      decoded = decode_lzma(in, sink, stat.size);
    } else if (stat.method == kMethodXz) {
      decoded = decode_xz(in, sink);
    } else {
      decoded = decode_zstd(in, sink);
    }
    if (!decoded) {
      std::string why = writer.error.empty() ? decoded.error() : writer.error;
      // libzip checks the CRC-32 of Deflate data that ends early before anything else can.
      if (why == kCrcMismatch && writer.written < stat.size)
        why = "compressed data ends early, after " + std::to_string(writer.written) + " of " +
              std::to_string(stat.size) + " bytes";
      return tilvex::fail("entry " + relative + ": " + why);
    }
    if (writer.written != stat.size)
      return tilvex::fail("entry " + relative + ": " + std::to_string(writer.written) + " bytes instead of " +
                          std::to_string(stat.size));
    if (writer.crc != stat.crc) return tilvex::fail("entry " + relative + ": " + kCrcMismatch);
    budget_ -= writer.written;
    return file->commit(file_mode(out, mode));
  }

  // The new file's mode: the archive's, bounded; else that of the file it replaces; else the
  // usual mode of a new file, never writable by everyone.
  std::optional<FileMode> file_mode(const std::filesystem::path& out, std::optional<FileMode> archive_mode) const {
    if (archive_mode) return bounded_mode(*archive_mode, umask_);
    auto old = platform::file_status(out, platform::Links::kKeep);
    if (old && old->kind == platform::FileKind::kRegular) return std::nullopt;
    return bounded_mode(0666, umask_);
  }

  Bytes archive_;
  const std::filesystem::path& target_;
  const ExtractOptions& options_;
  std::vector<std::uint8_t> buffer_;
  FileMode umask_;
  TargetFolders folders_;
  const ZipReader* reader_ = nullptr;
  std::uint64_t budget_ = 0;
};

}  // namespace

std::vector<std::string> clean_entry_path(std::string_view stored_name) {
  return tilvex::platform::read_entry_path(stored_name).components;
}

bool apply_top_folder_rule(std::vector<std::vector<std::string>>& paths) {
  if (paths.size() < 2) return false;
  if (!paths.front().empty()) {
    const std::string top = paths.front().front();
    for (const auto& path : paths)
      if (path.empty() || path.front() != top) return false;
  }
  for (auto& path : paths)
    if (!path.empty()) path.erase(path.begin());
  return true;
}

tilvex::Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& target,
                                 const ExtractOptions& options) {
  return Extraction(archive, target, options).run();
}

}  // namespace vp_setup

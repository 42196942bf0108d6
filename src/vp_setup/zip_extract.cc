#include "src/vp_setup/zip_extract.hh"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "host/platform/files.hh"
#include "host/platform/folder_handle.hh"
#include "host/platform/zip_reader.hh"
#include "src/vp_setup/file_io.hh"
#include "src/vp_setup/zip_methods.hh"

namespace vp_setup {

namespace {

namespace platform = host::platform;
using platform::FileMode;
using Bytes = std::span<const std::uint8_t>;
using Sink = DecodedSink;

using host::platform::ZipEntryStream;
using host::platform::ZipReader;
constexpr const char* kCrcMismatch = host::platform::kZipCrcMismatch;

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

// An entry whose stored name ends with a separator is a folder; older Windows tools write "\\".
bool names_folder(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// libzip's reason already says so when the bytes are no zip archive at all.
std::string not_a_zip_archive(const std::string& reason) {
  constexpr std::string_view kText = "not a zip archive";
  bool says_so = reason.size() == kText.size() &&
                 std::equal(reason.begin(), reason.end(), kText.begin(),
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return says_so ? std::string(kText) : std::string(kText) + ": " + reason;
}

// At most the first 60 bytes of `text`, cut between UTF-8 characters, with "..." when cut.
std::string shortened(const std::string& text) {
  constexpr std::size_t kShown = 60;
  if (text.size() <= kShown) return text;
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// The first `count` components, "/" between them.
std::string joined(const std::vector<std::string>& components, std::size_t count = SIZE_MAX) {
  std::string text;
  for (std::size_t i = 0; i < std::min(count, components.size()); ++i) {
    if (i > 0) text += '/';
    text += components[i];
  }
  return text;
}

// The mode the process's umask leaves of `mode`, without the bits no archive may set: write
// access for everyone, set-user-id, set-group-id and sticky.
FileMode bounded_mode(FileMode mode, FileMode umask) { return mode & 0777 & ~umask & ~platform::kWritableByOthers; }

// The folders below the target, walked one component at a time. Links are followed only
// where one was there before the extraction began (a folder the user keeps on another disk):
// entries never become links, so any other link was put there by someone else meanwhile.
// What is known of each folder is kept per (parent, name), so a deep path costs no more than
// its folders.
class TargetFolders {
 public:
  TargetFolders(const std::filesystem::path& target, FileMode umask) : target_(target), umask_(umask) {
    nodes_.emplace_back();  // the target itself
  }

  host::Result<void> open_target() {
    // The target itself may be a link (a data folder kept on another disk).
    auto opened = platform::FolderHandle::open(target_);
    if (!opened) return host::fail("cannot open the target folder " + target_.string() + ": " + opened.error());
    target_folder_.emplace(std::move(*opened));
    return {};
  }

  // Notes the links found now at the folders the entries' paths pass through: the first
  // `folders[i]` components of `paths[i]`. Each folder is looked at once.
  void note_links(const std::vector<std::vector<std::string>>& paths, const std::vector<std::size_t>& folders) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::vector<std::size_t> nodes;
      bool all_seen = true;
      for (std::size_t level = 0, node = kTarget; level < folders[i]; ++level) {
        node = child(node, paths[i][level]);
        nodes.push_back(node);
        all_seen = all_seen && nodes_[node].looked_at;
      }
      if (all_seen) continue;
      std::optional<platform::FolderHandle> folder;
      if (auto target = target_folder_->duplicate()) folder.emplace(std::move(*target));
      for (std::size_t level = 0; level < nodes.size(); ++level) {
        const std::string& name = paths[i][level];
        Folder& known = nodes_[nodes[level]];
        if (folder && !known.looked_at) known.link = folder->link_identity(name);
        known.looked_at = true;
        if (folder) folder = folder->open_existing_child(name);  // none: nothing is below it either
      }
    }
  }

  // Opens the folder made of the first `count` components of `path`, creating those missing.
  host::Result<platform::FolderHandle> open(const std::vector<std::string>& path, std::size_t count) {
    auto folder = target_folder_->duplicate();
    if (!folder) return host::fail("cannot open the target folder " + target_.string() + ": " + folder.error());
    for (std::size_t i = 0, node = kTarget; i < count; ++i) {
      const std::string& name = path[i];
      node = child(node, name);
      auto opened = folder->open_or_create_child(name, bounded_mode(0777, umask_));
      if (opened.created) nodes_[node].created = true;
      const Folder& known = nodes_[node];
      if (!opened.folder && opened.problem == platform::ChildProblem::kLink && known.link && !known.created)
        opened = folder->open_through_link(name, *known.link);
      if (!opened.folder) {
        std::filesystem::path at = target_ / joined(path, i + 1);
        switch (opened.problem) {
          case platform::ChildProblem::kCannotCreate:
            return host::fail("cannot create folder " + at.string() + ": " + opened.os_error);
          case platform::ChildProblem::kLink:
            return host::fail(at.string() + " is a symbolic link; nothing is extracted through it");
          case platform::ChildProblem::kFileInTheWay:
            return host::fail("cannot create folder " + at.string() + ": a file is in the way");
          case platform::ChildProblem::kCannotOpen: break;
        }
        return host::fail("cannot open folder " + at.string() + ": " + opened.os_error);
      }
      folder = std::move(*opened.folder);
    }
    return folder;
  }

  // Whether this extraction made the folder; only those get the archive's modes.
  bool created(const std::vector<std::string>& path) const {
    std::size_t node = kTarget;
    for (const auto& name : path) {
      auto found = children_.find({node, name});
      if (found == children_.end()) return false;
      node = found->second;
    }
    return nodes_[node].created;
  }

 private:
  static constexpr std::size_t kTarget = 0;

  struct Folder {
    bool looked_at = false;  // its link, if any, is noted
    bool created = false;
    std::optional<platform::FolderLinkIdentity> link;  // a link there before the extraction
  };

  std::size_t child(std::size_t parent, const std::string& name) {
    auto [at, added] = children_.try_emplace({parent, name}, nodes_.size());
    if (added) nodes_.emplace_back();
    return at->second;
  }

  const std::filesystem::path& target_;
  FileMode umask_;
  std::optional<platform::FolderHandle> target_folder_;
  std::vector<Folder> nodes_;
  std::map<std::pair<std::size_t, std::string>, std::size_t> children_;
};

class Extraction {
 public:
  Extraction(Bytes archive, const std::filesystem::path& target, const ExtractOptions& options)
      : archive_(archive),
        target_(target),
        options_(options),
        buffer_(kDecodeBufferSize),
        umask_(platform::process_umask()),
        folders_(target, umask_) {}

  host::Result<void> run() {
    std::error_code error;
    if (!std::filesystem::exists(target_, error) && !std::filesystem::create_directory(target_, error))
      return host::fail("cannot create the target folder " + target_.string() + ": " + error.message());

    if (archive_.empty()) return host::fail("not a zip archive: no bytes");
    auto reader = ZipReader::open(archive_);
    if (!reader) {
      std::string why = not_a_zip_archive(reader.error());
      log(LogLevel::Debug, why);
      return host::fail(why);
    }
    reader_ = &*reader;

    auto entries = reader_->count();
    if (!entries) return host::fail("not a zip archive: no entry count");
    const std::uint64_t count = *entries;
    log(LogLevel::Debug, "extracting " + std::to_string(count) + " entries into " + target_.string());
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> paths;
    names.reserve(count);
    paths.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      auto name = reader_->name(i);
      if (!name) return host::fail("not a zip archive: its central directory cannot be read");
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
      return host::fail("refused: " + apart.error());
    for (const auto& path : paths)
      if (auto bytes = path_bytes(path); bytes > platform::kMaxPathBytes)
        return host::fail("refused: the path " + shortened(joined(path)) + " of an entry is " + std::to_string(bytes) +
                          " bytes long, more than the " + std::to_string(platform::kMaxPathBytes) + " a path may have");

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
  // The length of the entry's output path.
  std::size_t path_bytes(const std::vector<std::string>& path) const {
    std::size_t bytes = target_.native().size();
    for (const auto& component : path) bytes += 1 + component.size();
    return bytes;
  }

  void log(LogLevel level, const std::string& message) const {
    if (options_.log) options_.log(level, kZipLogTarget, message);
  }

  std::optional<FileMode> unix_mode(std::uint64_t index) const {
    auto mode = reader_->unix_mode(index);
    if (!mode) return std::nullopt;
    return static_cast<FileMode>(*mode);
  }

  host::Result<void> folder_entry(const std::string& relative, const std::vector<std::string>& path,
                                  std::optional<FileMode> mode) {
    log(LogLevel::Trace, "folder " + relative);
    auto folder = folders_.open(path, path.size());
    if (!folder) return host::fail(folder.error());
    // A folder that was there before keeps its mode. The owner keeps full access, or the
    // folder's own entries could not be written.
    if (!mode || !folders_.created(path)) return {};
    if (auto set = folder->set_mode(bounded_mode(*mode, umask_) | 0700); !set)
      return host::fail("cannot set the permissions of " + (target_ / relative).string() + ": " + set.error());
    return {};
  }

  host::Result<void> entry(std::uint64_t index, const std::string& name, const std::vector<std::string>& path) {
    if (path.empty()) {
      log(LogLevel::Trace, "entry " + std::to_string(index) + " skipped: no path left");
      return {};
    }
    std::string relative = joined(path);
    std::optional<FileMode> mode = unix_mode(index);
    if (names_folder(name)) return folder_entry(relative, path, mode);

    std::filesystem::path out = target_ / relative;
    auto info = reader_->info(index);
    if (!info) return host::fail("entry " + relative + ": " + info.error());
    const host::platform::ZipEntryInfo& stat = *info;
    if (stat.encrypted) return host::fail("entry " + relative + ": encrypted entries cannot be read");
    if (!can_decode(stat.method))
      return host::fail("entry " + relative + ": unsupported compression method " + std::to_string(stat.method));
    if (stat.size > budget_)
      return host::fail("entry " + relative + ": its " + std::to_string(stat.size) +
                        " bytes pass the output limit of " + std::to_string(options_.max_output_bytes) +
                        " bytes for one extraction");
    auto folder = folders_.open(path, path.size() - 1);
    if (!folder) return host::fail("entry " + relative + ": " + folder.error());
    log(LogLevel::Trace,
        "file " + relative + " (" + std::to_string(stat.size) + " bytes, method " + std::to_string(stat.method) + ")");

    auto opened = reader_->open_entry(index, !decoded_by_libzip(stat.method), buffer_);
    if (!opened) return host::fail("entry " + relative + ": " + opened.error());
    ZipEntryStream& in = *opened;

    // Made and put in place inside the folder the walk checked, whatever its path leads to by
    // now: a folder swapped for a link meanwhile lets nothing out.
    auto file = detail::ReplacementFile::create_in(*folder, path.back(), out);
    if (!file) return host::fail(file.error());
    EntryWriter writer(*file, stat.size);
    Sink sink = std::ref(writer);
    auto decoded = decode_entry(stat.method, stat.size, in, sink);
    if (!decoded) {
      std::string why = writer.error.empty() ? decoded.error() : writer.error;
      // libzip checks the CRC-32 of Deflate data that ends early before anything else can.
      if (why == kCrcMismatch && writer.written < stat.size)
        why = "compressed data ends early, after " + std::to_string(writer.written) + " of " +
              std::to_string(stat.size) + " bytes";
      return host::fail("entry " + relative + ": " + why);
    }
    if (writer.written != stat.size)
      return host::fail("entry " + relative + ": " + std::to_string(writer.written) + " bytes instead of " +
                        std::to_string(stat.size));
    if (writer.crc != stat.crc) return host::fail("entry " + relative + ": " + kCrcMismatch);
    budget_ -= writer.written;
    // The archive's mode, bounded; else that of the file it replaces (an engine made on
    // Windows stays a program); else the usual mode of a new file, never writable by everyone.
    return file->commit(mode ? bounded_mode(*mode, umask_)
                             : file->replaced_mode().value_or(bounded_mode(0666, umask_)));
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
  return host::platform::read_entry_path(stored_name).components;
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

host::Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& target,
                               const ExtractOptions& options) {
  return Extraction(archive, target, options).run();
}

}  // namespace vp_setup

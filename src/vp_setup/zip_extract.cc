#include "src/vp_setup/zip_extract.hh"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/base/ascii.hh"
#include "host/platform/files.hh"
#include "host/platform/folder_handle.hh"
#include "host/platform/replacement_file.hh"
#include "host/platform/zip_reader.hh"
#include "src/vp_setup/zip_methods.hh"

namespace vp_setup {

namespace {

namespace platform = host::platform;
using platform::FileMode;
using Bytes = std::span<const std::uint8_t>;
using Sink = DecodedSink;

using host::platform::ZipEntryPath;
using host::platform::ZipEntryStream;
using host::platform::ZipReader;
constexpr const char* kCrcMismatch = host::platform::kZipCrcMismatch;

// Collects an entry's decoded bytes into its new file, with their count and CRC-32.
struct EntryWriter {
  EntryWriter(platform::ReplacementFile& file, std::uint64_t expected) : file(file), expected(expected) {}
  platform::ReplacementFile& file;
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

// A name ending in "/" is a folder. Older Windows tools write folders as "tables\" with no
// data, while a Unix tool may store a file whose name ends in "\": with data, it is a file.
bool names_folder(const std::string& name, std::optional<std::uint64_t> size) {
  if (name.empty()) return false;
  return name.back() == '/' || (name.back() == '\\' && size == std::uint64_t{0});
}

// libzip's reason already says so when the bytes are no zip archive at all.
std::string not_a_zip_archive(const std::string& reason) {
  constexpr std::string_view kText = "not a zip archive";
  bool says_so = host::ascii_lower(reason) == kText;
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

constexpr std::uint16_t kMethodDeflate = 8;

std::string short_of(std::uint64_t written, std::uint64_t size) {
  return "its data decode to " + std::to_string(written) + " bytes, the directory says " + std::to_string(size);
}

// The mode the process's umask leaves of `mode`, without the bits no archive may set: write
// access for everyone, set-user-id, set-group-id and sticky.
FileMode bounded_mode(FileMode mode, FileMode umask) { return mode & 0777 & ~umask & ~platform::kWritableByOthers; }

// FNV-1a over a path's components, extended one component at a time: the key of a folder
// follows from its parent's, so a chain of folders is keyed without hashing its path again.
constexpr std::uint64_t kEmptyPathKey = 14695981039346656037ull;
std::uint64_t extend_key(std::uint64_t key, std::string_view component) {
  constexpr std::uint64_t kPrime = 1099511628211ull;
  key = (key ^ '/') * kPrime;
  for (unsigned char c : component) key = (key ^ c) * kPrime;
  return key;
}

std::uint64_t path_key(const ZipEntryPath& path) {
  std::uint64_t key = kEmptyPathKey;
  for (std::size_t i = 0; i < path.size(); ++i) key = extend_key(key, path.component(i));
  return key;
}

// A folder reached by a walk: its handle, and what its name in its parent is (the folder
// itself, or the link through which it was reached).
struct Reached {
  platform::FolderHandle folder;
  std::optional<platform::FileIdentity> seen_as;
};

// The folders of the last path walked, from the target down, so that the next path opens only
// the folders that it does not share with that one: a run of entries in one folder opens it
// once, however deep it is. Handles are kept for the deepest levels and for every
// kSparseLevels-th one, so that a path of any depth holds a bounded number of descriptors and
// a folder whose handle was let go is opened again from a few levels above. Between entries,
// the chain's first folder and the folder where the next path leaves it are checked to be
// still what their names hold; a folder renamed or swapped there sends the walk through the
// step again.
class FolderChain {
 public:
  // Opens the folder at `level` (0-based) of `path` inside `parent`; `key` is its path's key.
  using Step = std::function<host::Result<Reached>(const platform::FolderHandle& parent, const ZipEntryPath& path,
                                                   std::size_t level, std::uint64_t key)>;

  FolderChain(const platform::FolderHandle& root, Step step) : root_(root), step_(std::move(step)) {}

  // Makes the chain the first `count` folders of `path` and returns the last of them (the
  // root when `count` is 0). On a failure the chain keeps the folders opened before it.
  host::Result<const platform::FolderHandle*> walk(const ZipEntryPath& path, std::size_t count) {
    std::size_t shared = std::min({levels_.size(), count, chain_.shared_components(path)});
    if (shared > 0 && !still_there(0)) shared = 0;
    if (shared > 1 && !still_there(shared - 1)) shared = shared - 1;
    levels_.resize(shared);
    chain_ = path;
    // Folders of the shared part whose handles were let go are opened again from above.
    std::size_t reopen = shared;
    while (reopen > 0 && !levels_[reopen - 1].folder) --reopen;
    for (std::size_t level = reopen; level < shared; ++level) {
      auto reached = step_(parent_of(level), chain_, level, levels_[level].key);
      if (!reached) {
        levels_.resize(level);
        return host::fail(reached.error());
      }
      levels_[level].folder.emplace(std::move(reached->folder));
      levels_[level].seen_as = reached->seen_as;
    }
    for (std::size_t level = shared; level < count; ++level) {
      std::uint64_t key = extend_key(level == 0 ? kEmptyPathKey : levels_[level - 1].key, chain_.component(level));
      auto reached = step_(parent_of(level), chain_, level, key);
      if (!reached) return host::fail(reached.error());
      levels_.push_back(Level{std::move(reached->folder), reached->seen_as, key});
      if (level >= kDeepLevels && (level - kDeepLevels + 1) % kSparseLevels != 0)
        levels_[level - kDeepLevels].folder.reset();
    }
    return &parent_of(count);
  }

 private:
  static constexpr std::size_t kDeepLevels = 32;
  static constexpr std::size_t kSparseLevels = 32;

  struct Level {
    std::optional<platform::FolderHandle> folder;  // let go above the deepest levels
    std::optional<platform::FileIdentity> seen_as;
    std::uint64_t key = 0;
  };

  // The folder that holds level `level`: the root or the level above, whose handle is kept.
  const platform::FolderHandle& parent_of(std::size_t level) const {
    return level == 0 ? root_ : *levels_[level - 1].folder;
  }

  bool still_there(std::size_t level) const {
    if (level > 0 && !levels_[level - 1].folder) return true;  // opened again anyway
    auto now = parent_of(level).child_identity(std::string(chain_.component(level)));
    return now && now == levels_[level].seen_as;
  }

  const platform::FolderHandle& root_;
  Step step_;
  ZipEntryPath chain_;
  std::vector<Level> levels_;
};

// What the extraction knows of an entry before it handles it.
struct EntryPlan {
  ZipEntryPath path;  // after the top-folder rule
  bool folder = false;
  // The folders its path passes through: all of a folder's, a file's but the last.
  std::size_t folders() const { return folder ? path.size() : path.empty() ? 0 : path.size() - 1; }
};

class Extraction {
 public:
  Extraction(Bytes archive, const std::filesystem::path& target, const ExtractOptions& options)
      : archive_(archive),
        target_(target),
        options_(options),
        buffer_(kDecodeBufferSize),
        umask_(platform::process_umask()) {}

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
    count_ = *entries;
    log(LogLevel::Debug, "extracting " + std::to_string(count_) + " entries into " + target_.string());
    // Names are read again at each pass rather than kept: libzip holds them already.
    auto strip = options_.strip_top_folder ? shares_top_folder() : host::Result<bool>(false);
    if (!strip) return host::fail(strip.error());
    strip_ = *strip;
    if (strip_) log(LogLevel::Debug, "the archive's top folder is dropped from every entry");

    auto opened = platform::FolderHandle::open(target_);  // may itself be a link
    if (!opened) return host::fail("cannot open the target folder " + target_.string() + ": " + opened.error());
    target_folder_.emplace(std::move(*opened));
    std::vector<std::uint64_t> decoded;
    if (auto surveyed = survey(decoded); !surveyed) return surveyed;
    if (auto apart = platform::check_no_shared_data(*reader_, decoded); !apart)
      return host::fail("refused: " + apart.error());

    FolderChain folders(*target_folder_,
                        [this](const platform::FolderHandle& parent, const ZipEntryPath& path, std::size_t level,
                               std::uint64_t key) { return open_folder(parent, path, level, key); });
    budget_ = options_.max_output_bytes;
    for (std::uint64_t i = 0; i < count_; ++i) {
      auto done = entry(i, folders);
      if (!done) {
        log(LogLevel::Debug, "extraction stopped: " + done.error());
        return done;
      }
    }
    log(LogLevel::Debug, "extracted " + std::to_string(count_) + " entries into " + target_.string());
    return {};
  }

 private:
  host::Result<EntryPlan> plan_of(std::uint64_t index) const {
    auto name = reader_->name(index);
    if (!name) return host::fail("not a zip archive: its central directory cannot be read");
    auto info = reader_->info(index);
    return EntryPlan{platform::read_entry_path(*name, strip_ ? 1 : 0),
                     names_folder(*name, info ? std::optional<std::uint64_t>(info->size) : std::nullopt)};
  }

  // Whether the top-folder rule applies: two entries or more, each path beginning with the
  // first component of the first path (which an empty first path does by definition).
  host::Result<bool> shares_top_folder() const {
    if (count_ < 2) return false;
    // Only the first component of each name is looked at: a deep name costs no more here.
    auto first_name = reader_->name(0);
    if (!first_name) return host::fail("not a zip archive: its central directory cannot be read");
    auto top = platform::first_entry_component(*first_name);
    if (!top) return true;
    const std::string shared(*top);
    for (std::uint64_t i = 1; i < count_; ++i) {
      auto name = reader_->name(i);
      if (!name) return host::fail("not a zip archive: its central directory cannot be read");
      if (platform::first_entry_component(*name) != shared) return false;
    }
    return true;
  }

  // Before anything is made, one pass over the entries: refuses a path too long for the
  // system, keys the folders that folder entries name, lists the entries with data, and notes
  // the links to folders found now where the entries' folders are to be, each folder looked
  // at once for a run of entries inside it. Where a folder is missing, nothing below it is
  // there either.
  host::Result<void> survey(std::vector<std::uint64_t>& decoded) {
    FolderChain existing(*target_folder_,
                         [this](const platform::FolderHandle& parent, const ZipEntryPath& path, std::size_t level,
                                std::uint64_t) -> host::Result<Reached> {
                           const std::string name(path.component(level));
                           if (auto link = parent.link_identity(name))
                             links_[std::string(path.prefix(level + 1))] = *link;
                           auto child = parent.open_existing_child(name);
                           if (!child) return host::fail("missing");
                           return Reached{std::move(*child), parent.child_identity(name)};
                         });
    for (std::uint64_t i = 0; i < count_; ++i) {
      auto plan = plan_of(i);
      if (!plan) return host::fail(plan.error());
      if (plan->path.empty()) continue;
      if (auto bytes = target_.native().size() + 1 + plan->path.text().size(); bytes > platform::kMaxPathBytes)
        return host::fail("refused: the path " + shortened(plan->path.text()) + " of an entry is " +
                          std::to_string(bytes) + " bytes long, more than the " +
                          std::to_string(platform::kMaxPathBytes) + " a path may have");
      if (plan->folder) folder_entries_.insert(path_key(plan->path));
      else decoded.push_back(i);
      (void)existing.walk(plan->path, plan->folders());
    }
    return {};
  }

  // The walk's step: opens or makes one folder, through a link only where the same link was
  // there before the extraction began (a folder the user keeps on another disk): entries never
  // become links, so any other link was put there by someone else meanwhile.
  host::Result<Reached> open_folder(const platform::FolderHandle& parent, const ZipEntryPath& path, std::size_t level,
                                    std::uint64_t key) {
    const std::string name(path.component(level));
    auto opened = parent.open_or_create_child(name, bounded_mode(0777, umask_));
    std::optional<platform::FileIdentity> seen_as;
    if (!opened.folder && opened.problem == platform::ChildProblem::kLink) {
      auto known = links_.find(std::string(path.prefix(level + 1)));
      if (known != links_.end()) {
        opened = parent.open_through_link(name, known->second);
        seen_as = known->second.link;
      }
    }
    if (!opened.folder) {
      std::filesystem::path at = target_ / std::string(path.prefix(level + 1));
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
    if (!seen_as) seen_as = opened.folder->identity();
    // A folder made on the way to a file may have its own entry later, which gives it its mode.
    if (opened.created && folder_entries_.contains(key) && seen_as) made_.insert(*seen_as);
    return Reached{std::move(*opened.folder), seen_as};
  }

  void log(LogLevel level, const std::string& message) const {
    if (options_.log) options_.log(level, kZipLogTarget, message);
  }

  std::optional<FileMode> unix_mode(std::uint64_t index) const {
    auto mode = reader_->unix_mode(index);
    if (!mode) return std::nullopt;
    return static_cast<FileMode>(*mode);
  }

  host::Result<void> folder_entry(const ZipEntryPath& path, FolderChain& folders, std::optional<FileMode> mode) {
    log(LogLevel::Trace, "folder " + path.text());
    auto folder = folders.walk(path, path.size());
    if (!folder) return host::fail(folder.error());
    // A folder that was there before keeps its mode. The owner keeps full access, or the
    // folder's own entries could not be written.
    if (!mode) return {};
    auto identity = (*folder)->identity();
    if (!identity || !made_.contains(*identity)) return {};
    if (auto set = (*folder)->set_mode(bounded_mode(*mode, umask_) | 0700); !set)
      return host::fail("cannot set the permissions of " + (target_ / path.text()).string() + ": " + set.error());
    return {};
  }

  host::Result<void> entry(std::uint64_t index, FolderChain& folders) {
    auto plan = plan_of(index);
    if (!plan) return host::fail(plan.error());
    const ZipEntryPath& path = plan->path;
    if (path.empty()) {
      log(LogLevel::Trace, "entry " + std::to_string(index) + " skipped: no path left");
      return {};
    }
    const std::string& relative = path.text();
    std::optional<FileMode> mode = unix_mode(index);
    if (plan->folder) return folder_entry(path, folders, mode);

    // Shown in failures only; a path object would split the deep name of every file.
    std::string out = target_.native() + "/" + relative;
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
    auto folder = folders.walk(path, path.size() - 1);
    if (!folder) return host::fail("entry " + relative + ": " + folder.error());
    log(LogLevel::Trace,
        "file " + relative + " (" + std::to_string(stat.size) + " bytes, method " + std::to_string(stat.method) + ")");

    auto opened = reader_->open_entry(index, !decoded_by_libzip(stat.method), buffer_);
    if (!opened) return host::fail("entry " + relative + ": " + opened.error());
    ZipEntryStream& in = *opened;

    // Made and put in place inside the folder the walk checked, whatever its path leads to by
    // now: a folder swapped for a link meanwhile lets nothing out.
    auto file =
        platform::ReplacementFile::create_in(**folder, std::string(path.component(path.size() - 1)), std::move(out));
    if (!file) return host::fail(file.error());
    EntryWriter writer(*file, stat.size);
    Sink sink = std::ref(writer);
    auto decoded = decode_entry(stat.method, stat.size, in, sink);
    if (!decoded) {
      std::string why = writer.error.empty() ? decoded.error() : writer.error;
      // libzip checks the CRC-32 of data that stop short before anything else can: Deflate
      // data that end early, or a bzip2 entry of several streams, of which it reads the first.
      if (why == kCrcMismatch && writer.written < stat.size)
        why = stat.method == kMethodDeflate ? "compressed data ends early, after " + std::to_string(writer.written) +
                                                  " of " + std::to_string(stat.size) + " bytes"
                                            : short_of(writer.written, stat.size);
      return host::fail("entry " + relative + ": " + why);
    }
    if (writer.written != stat.size)
      return host::fail("entry " + relative + ": " + short_of(writer.written, stat.size));
    if (writer.crc != stat.crc) return host::fail("entry " + relative + ": " + kCrcMismatch);
    budget_ -= writer.written;
    // The archive's mode, bounded; else that of the file it replaces (an engine made on
    // Windows stays a program); else the usual mode of a new file, never writable by everyone.
    return file->commit(mode ? bounded_mode(*mode, umask_)
                             : file->replaced_mode().value_or(bounded_mode(0666, umask_)));
  }

  struct IdentityHash {
    std::size_t operator()(const platform::FileIdentity& id) const {
      return std::hash<std::uint64_t>()(id.inode * 31 + id.device);
    }
  };

  Bytes archive_;
  const std::filesystem::path& target_;
  const ExtractOptions& options_;
  std::vector<std::uint8_t> buffer_;
  FileMode umask_;
  const ZipReader* reader_ = nullptr;
  std::uint64_t count_ = 0;
  bool strip_ = false;
  std::uint64_t budget_ = 0;
  std::optional<platform::FolderHandle> target_folder_;
  // Keys of the paths that folder entries name: only folders made there need remembering.
  std::unordered_set<std::uint64_t> folder_entries_;
  // Folders this extraction made that a folder entry names; only those get the archive's modes.
  std::unordered_set<platform::FileIdentity, IdentityHash> made_;
  // Links to folders that were there before the extraction began, by their path.
  std::unordered_map<std::string, platform::FolderLinkIdentity> links_;
};

}  // namespace

std::vector<std::string> clean_entry_path(std::string_view stored_name) {
  auto path = host::platform::read_entry_path(stored_name);
  std::vector<std::string> components;
  components.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) components.emplace_back(path.component(i));
  return components;
}

host::Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& target,
                               const ExtractOptions& options) {
  return Extraction(archive, target, options).run();
}

}  // namespace vp_setup

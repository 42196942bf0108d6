#pragma once
// An open folder, walked into one component at a time without following links: whatever put a
// link below it, nothing is opened, created or changed through that link, unless the caller
// names the very link it knows and trusts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "host/base/result.hh"
#include "host/platform/descriptor.hh"
#include "host/platform/files.hh"

namespace host::platform {

class FolderHandle;
class ReplacementFile;

// Why a child folder could not be opened.
enum class ChildProblem {
  kCannotCreate,  // missing, and creating it failed
  kLink,          // a symbolic link
  kFileInTheWay,  // something that is not a folder
  kCannotOpen,    // any other refusal
};

struct ChildFolder;

// Which file system object a path named, whatever its name is now.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A symbolic link to a folder, and the folder it led to when it was looked at. The link alone
// could be replaced by another that the file system gives the same number.
struct FolderLinkIdentity {
  FileIdentity link;
  FileIdentity folder;
  bool operator==(const FolderLinkIdentity&) const = default;
};

class FolderHandle {
 public:
  // Opens `path`, which may itself be a link. The failure is the OS's text.
  static Result<FolderHandle> open(const std::filesystem::path& path);

  // A second handle on the same folder. The failure is the OS's text.
  Result<FolderHandle> duplicate() const;
  // Opens the folder `name` inside this one, never through a link, creating it with `mode`
  // (less the umask) when it is missing.
  ChildFolder open_or_create_child(const std::string& name, FileMode mode) const;
  // Opens the existing folder `name` inside this one, through a link if it is one; nothing
  // when there is no folder there.
  std::optional<FolderHandle> open_existing_child(const std::string& name) const;
  // The identity of the symbolic link to a folder that `name` inside this one is; nothing
  // when it is no such link.
  std::optional<FolderLinkIdentity> link_identity(const std::string& name) const;
  // Opens the folder that the link `name` inside this one leads to, provided it is still the
  // link `link` and leads to the same folder (kLink otherwise).
  ChildFolder open_through_link(const std::string& name, const FolderLinkIdentity& link) const;
  // The identity of this folder; nothing when the OS cannot tell.
  std::optional<FileIdentity> identity() const;
  // The identity of what `name` inside this one is, a link itself rather than where it leads;
  // nothing when there is nothing of that name.
  std::optional<FileIdentity> child_identity(const std::string& name) const;
  // Gives the folder `mode`. The failure is the OS's text.
  Result<void> set_mode(FileMode mode) const;

 private:
  friend class ReplacementFile;  // creates and renames files inside the folder
  explicit FolderHandle(Descriptor fd) : fd_(std::move(fd)) {}
  Descriptor fd_;
};

struct ChildFolder {
  std::optional<FolderHandle> folder;  // empty: `problem` says why
  bool created = false;                // this call made it
  ChildProblem problem = ChildProblem::kCannotOpen;
  std::string os_error;  // for kCannotCreate and kCannotOpen
};

}  // namespace host::platform

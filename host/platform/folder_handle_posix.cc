/*
 * Implements FolderHandle with the *at calls, each relative to the handle's own descriptor, so
 * every step looks up one name inside a folder that is already open instead of resolving a whole
 * path again. Children opened with kChildFlags fail on a link or a non-folder rather than
 * following it; open_through_link instead checks the link's identity from link_identity before the
 * open and the opened folder's device and inode after it. Failures carry errno's generic text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/platform/folder_handle.hh"

namespace host::platform {

namespace {

std::string os_error(int error) { return std::generic_category().message(error); }

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// O_NOFOLLOW makes a link in the name fail the open, and O_DIRECTORY makes a file fail it;
// open_or_create_child tells the two apart afterwards.
constexpr int kChildFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

Result<FolderHandle> FolderHandle::open(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  return FolderHandle(std::move(fd));
}

Result<FolderHandle> FolderHandle::duplicate() const {
  Descriptor fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd) return fail(os_error(errno));
  return FolderHandle(std::move(fd));
}

ChildFolder FolderHandle::open_or_create_child(const std::string& name, FileMode mode) const {
  ChildFolder result;
  Descriptor child(::openat(fd_.get(), name.c_str(), kChildFlags));
  // Only a missing name is created; every other failure of the first open goes straight to the
  // classification below.
  if (!child && errno == ENOENT) {
    // When mkdirat finds the name already there (made by someone else between the open and the
    // mkdir), it is opened like an existing folder and `created` stays false.
    if (::mkdirat(fd_.get(), name.c_str(), static_cast<mode_t>(mode)) == 0) {
      result.created = true;
    } else if (errno != EEXIST) {
      result.problem = ChildProblem::kCannotCreate;
      result.os_error = os_error(errno);
      return result;
    }
    child = Descriptor(::openat(fd_.get(), name.c_str(), kChildFlags));
  }
  if (!child) {
    // Saved before fstatat, which may overwrite errno.
    int error = errno;
    struct stat info;
    // A link is reported as kLink whatever errno the open gave; otherwise ENOTDIR or ELOOP counts
    // as something in the way.
    if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
      result.problem = ChildProblem::kLink;
    else if (error == ENOTDIR || error == ELOOP) result.problem = ChildProblem::kFileInTheWay;
    else result.problem = ChildProblem::kCannotOpen;
    result.os_error = os_error(error);
    return result;
  }
  result.folder = FolderHandle(std::move(child));
  return result;
}

std::optional<FolderHandle> FolderHandle::open_existing_child(const std::string& name) const {
  // No O_NOFOLLOW here: unlike open_or_create_child, a link to a folder is followed.
  Descriptor child(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!child) return std::nullopt;
  return FolderHandle(std::move(child));
}

std::optional<FolderLinkIdentity> FolderHandle::link_identity(const std::string& name) const {
  struct stat link;
  struct stat folder;
  if (::fstatat(fd_.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
    return std::nullopt;
  // The second stat follows the link, so a dangling link or a link to a file gives nothing.
  if (::fstatat(fd_.get(), name.c_str(), &folder, 0) != 0 || !S_ISDIR(folder.st_mode)) return std::nullopt;
  return FolderLinkIdentity{identity_of(link), identity_of(folder)};
}

ChildFolder FolderHandle::open_through_link(const std::string& name, const FolderLinkIdentity& link) const {
  ChildFolder result;
  result.problem = ChildProblem::kLink;
  auto now = link_identity(name);
  // Only the link itself is compared here; the folder it leads to is checked after the open,
  // against the descriptor actually obtained.
  if (!now || now->link != link.link) return result;
  Descriptor child(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!child) {
    int error = errno;
    result.problem = error == ENOTDIR ? ChildProblem::kFileInTheWay : ChildProblem::kCannotOpen;
    result.os_error = os_error(error);
    return result;
  }
  // What was opened, not what the link said a moment before: it may have changed between.
  struct stat opened;
  // On a mismatch the result keeps problem kLink and holds no folder.
  if (::fstat(child.get(), &opened) != 0 || identity_of(opened) != link.folder) return result;
  result.folder = FolderHandle(std::move(child));
  return result;
}

std::optional<FileIdentity> FolderHandle::identity() const {
  struct stat info;
  if (::fstat(fd_.get(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

std::optional<FileIdentity> FolderHandle::child_identity(const std::string& name) const {
  struct stat info;
  if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return identity_of(info);
}

Result<void> FolderHandle::set_mode(FileMode mode) const {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace host::platform

#pragma once
// Whole-file replacement: the new content goes to a hidden file beside the destination that
// replaces it in one rename, so a crash leaves the old file or the new one, never half of either.
// What a killed writer leaves is recognised by its name and removed at a later start.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/base/result.hh"
#include "host/platform/descriptor.hh"
#include "host/platform/files.hh"
#include "host/platform/folder_handle.hh"
#include "host/platform/process.hh"

namespace host::platform {

class ReplacementFile {
 public:
  // Creates the new file in the folder of `destination`, which must exist.
  static Result<ReplacementFile> create(const std::filesystem::path& destination);
  // Creates the new file in `folder`, to replace its entry `name` there, whatever becomes of
  // the folder's path meanwhile. `shown_as` names the destination in failures: plain text, since
  // a path object would split a deep name into its components for every file.
  static Result<ReplacementFile> create_in(const FolderHandle& folder, const std::string& name, std::string shown_as);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes the new file unless it was committed

  Result<void> write(std::span<const std::uint8_t> bytes);
  Result<void> write(std::string_view bytes);
  // The permission bits of the regular file this one will replace; nothing when there is none.
  std::optional<FileMode> replaced_mode() const;
  // Gives the file `mode` (default: the mode of the file it replaces, else the usual mode of a
  // new file) and puts it in the destination's place. `durable` flushes the data to disk first,
  // for files whose loss in a power cut would matter more than the time it costs.
  Result<void> commit(std::optional<FileMode> mode = std::nullopt, bool durable = false);

 private:
  ReplacementFile(Descriptor folder, Descriptor fd, std::string temp, std::string name, std::string destination)
      : folder_(std::move(folder)),
        fd_(std::move(fd)),
        temp_(std::move(temp)),
        name_(std::move(name)),
        destination_(std::move(destination)) {}
  static Result<ReplacementFile> create_at(Descriptor folder, std::string name, std::string shown_as);
  // The new file and its destination are both named inside `folder_`.
  Descriptor folder_;
  Descriptor fd_;
  std::string temp_;  // empty once committed
  std::string name_;
  std::string destination_;  // as failures show it
};

// Writes `bytes` as the new content of `path`.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes,
                                  std::optional<FileMode> mode = std::nullopt, bool durable = false);

// Copies the regular file `source` over `destination` (created or replaced), keeping the
// source's permission bits. The destination's folder is not created.
Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 bool durable = false);

// The process that wrote the file when `name` is a replacement file's name, else nothing.
std::optional<ProcessId> replacement_file_writer(std::string_view name);

// Removes the replacement files in `folder` (and below it, when `recursive`; links are not
// followed) whose writer has ended. Files of any other name are never touched. Returns how
// many were removed.
std::size_t remove_stale_replacement_files(const std::filesystem::path& folder, bool recursive);

// Renames `path` to `path` + `suffix` (then with "-2", "-3", ... while that name is taken),
// never replacing a file. Returns the new path.
Result<std::filesystem::path> rename_aside(const std::filesystem::path& path, const std::string& suffix);

}  // namespace host::platform

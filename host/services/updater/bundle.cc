/*
 * Turns a downloaded update bundle into an installer file inside a new private folder below a
 * temporary directory. write_installer classifies the bytes with detect_bundle and creates the
 * folder through make_update_folder. It then either writes a bare executable or MSI package under
 * a fixed name, or extracts a zip with extract_zip and picks an installer from the folder's top
 * level. extract_zip reads every entry name before writing anything, and entry_path keeps each
 * entry inside the folder. Every file goes through write_installer_file, so all land with mode
 * 0700.
 */
#include "host/services/updater/bundle.hh"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "host/platform/files.hh"
#include "host/platform/replacement_file.hh"
#include "host/platform/zip_reader.hh"

namespace host::updater {
namespace {

namespace fs = std::filesystem;

std::string random_suffix() {
  // sizeof counts the terminating null, so sizeof alphabet - 1 is 62, and each of the six
  // characters is drawn uniformly from those 62 letters and digits.
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // An empty result tells make_update_folder that no random source is available.
  if (sodium_init() < 0) return {};
  std::string out;
  for (int i = 0; i < 6; ++i) out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
  return out;
}

// The entry name as plain components below the folder; refused when it would leave it.
host::Result<fs::path> entry_path(const std::string& name) {
  auto path = host::platform::read_entry_path(name);
  if (path.climbs) return host::fail("the archive entry `" + name + "` points outside the update folder");
  // Not a name the installer's system could hold, and a drive prefix is no place to extract to.
  if (name.find(':') != std::string::npos) return host::fail("the archive entry `" + name + "` has an invalid name");
  fs::path relative;
  // Rebuilds the path from the parsed components rather than from the raw name.
  for (std::string_view component : path.components()) relative /= component;
  return relative;
}

// A trailing slash or backslash marks a folder entry; an empty name is never one.
bool names_folder(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// Only the user may run the installer that lands here; flushed, since it runs after this process ends.
host::Result<void> write_installer_file(const fs::path& path, std::string_view bytes) {
  return host::platform::write_file_replacing(path, bytes, 0700, true);
}

}  // namespace

BundleKind detect_bundle(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("PK\x03\x04"sv) || bytes.starts_with("PK\x05\x06"sv) || bytes.starts_with("PK\x07\x08"sv) ||
      bytes.starts_with("PK00PK\x03\x04"sv))
    return BundleKind::Zip;
  if (bytes.starts_with("MZ"sv)) return BundleKind::Nsis;
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return BundleKind::Msi;
  return BundleKind::Unknown;
}

host::Result<fs::path> make_update_folder(const fs::path& temp, const std::string& product_name,
                                          const std::string& version_text) {
  // Up to 16 suffixes are tried out of 62^6 possible names. A false result from create_folder
  // means no new folder was made, so the next suffix is tried instead of reusing that folder.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string suffix = random_suffix();
    if (suffix.size() != 6) return host::fail("no random numbers for the update folder's name");
    // For example, product "app" and version "1.2.0" give "<temp>/app-1.2.0-updater-" followed by
    // six characters.
    fs::path folder = temp / (product_name + "-" + version_text + "-updater-" + suffix);
    auto created = host::platform::create_folder(folder, 0700);
    if (!created) return host::fail("could not create the folder " + folder.string() + ": " + created.error());
    if (*created) return folder;
  }
  return host::fail("could not create a new update folder in " + temp.string());
}

host::Result<void> extract_zip(std::string_view archive, const fs::path& folder) {
  const std::string failed = "could not read the update archive: ";
  auto reader =
      host::platform::ZipReader::open(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
  if (!reader) return host::fail(failed + reader.error());
  auto count = reader->count();
  if (!count) return host::fail(failed + "its central directory cannot be read");
  std::vector<std::string> names;
  std::vector<std::uint64_t> files;
  names.reserve(*count);
  // All names are read in a first pass, so an unreadable central directory fails before any file
  // is created. Folder entries are left out of the index list given to check_no_shared_data.
  for (std::uint64_t index = 0; index < *count; ++index) {
    auto name = reader->name(index);
    if (!name) return host::fail(failed + "its central directory cannot be read");
    names.push_back(std::move(*name));
    if (!names_folder(names.back())) files.push_back(index);
  }
  if (auto apart = host::platform::check_no_shared_data(*reader, files); !apart)
    return host::fail(failed + apart.error());

  // One 64 KiB buffer serves the reader of every entry in turn.
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (std::uint64_t index = 0; index < *count; ++index) {
    const std::string& name = names[index];
    // Names are checked only in this pass, so a bad name later in the archive stops extraction
    // after earlier entries have already been written.
    auto relative = entry_path(name);
    if (!relative) return host::fail(relative.error());
    const fs::path target = folder / *relative;
    const bool is_folder = names_folder(name);
    std::error_code ec;
    // For a file, its parent folders are made first, so a file entry may come before its folder
    // entry.
    fs::create_directories(is_folder ? target : target.parent_path(), ec);
    if (ec) return host::fail("could not create the folder " + target.string() + ": " + ec.message());
    // An entry whose relative path is empty names the update folder itself and writes nothing.
    if (is_folder || relative->empty()) continue;

    auto file = reader->open_entry(index, false, buffer);
    if (!file) return host::fail("could not read `" + name + "` from the update archive: " + file.error());
    std::string bytes;
    // The entry is gathered whole in memory. An empty piece ends the loop, and only the reader's
    // error text tells a read failure apart from the end of the data.
    for (auto piece = file->next(); !piece.empty(); piece = file->next())
      bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    if (!file->error().empty())
      return host::fail("could not read `" + name + "` from the update archive: " + file->error());
    // Each file is written as soon as it is read, so a later failure leaves the earlier files in
    // the folder.
    if (auto ok = write_installer_file(target, bytes); !ok) return ok;
  }
  return {};
}

host::Result<Installer> write_installer(std::string_view bundle, const fs::path& temp, const std::string& product_name,
                                        const std::string& version_text) {
  const BundleKind kind = detect_bundle(bundle);
  // Checked before the folder is made, so an unknown bundle leaves nothing behind.
  if (kind == BundleKind::Unknown) return host::fail("invalid updater binary format");
  auto folder = make_update_folder(temp, product_name, version_text);
  if (!folder) return host::fail(folder.error());

  if (kind == BundleKind::Zip) {
    if (auto ok = extract_zip(bundle, *folder); !ok) return host::fail(ok.error());
    // Sorted, so the choice does not hang on the file system's order.
    std::vector<fs::path> files;
    std::error_code ec;
    // Only the top level is listed and only regular files count, so an installer inside a
    // subfolder of the zip is not found.
    for (const auto& entry : fs::directory_iterator(*folder, ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    if (ec) return host::fail("could not list " + folder->string() + ": " + ec.message());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      // The extension comparison is exact, so "SETUP.EXE" does not match. With "b.msi" and "a.exe"
      // at the top level, the sorted order picks "a.exe" as an NSIS installer.
      if (file.extension() == ".exe") return Installer{InstallerKind::Nsis, file, *folder};
      if (file.extension() == ".msi") return Installer{InstallerKind::Msi, file, *folder};
    }
    return host::fail("binary for the current target not found in the archive");
  }
  const bool nsis = kind == BundleKind::Nsis;
  // For example, product "app", version "1.2.0" and an MZ bundle give "app-1.2.0-installer.exe".
  fs::path path = *folder / (product_name + "-" + version_text + "-installer" + (nsis ? ".exe" : ".msi"));
  if (auto ok = write_installer_file(path, bundle); !ok) return host::fail(ok.error());
  return Installer{nsis ? InstallerKind::Nsis : InstallerKind::Msi, path, *folder};
}

}  // namespace host::updater

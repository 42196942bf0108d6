#pragma once
// What an update bundle is, and how its installer lands in a new temporary folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "host/base/result.hh"

namespace host::updater {

enum class BundleKind { Zip, Nsis, Msi, Unknown };
enum class InstallerKind { Nsis, Msi };

// By the first bytes, in this order: zip, "MZ" executable, MSI (compound file).
BundleKind detect_bundle(std::string_view bytes);

// "<product>-<version>-updater-" and six random letters and digits, made new below `temp`
// (readable by this user only, and never an existing folder).
host::Result<std::filesystem::path> make_update_folder(const std::filesystem::path& temp,
                                                       const std::string& product_name,
                                                       const std::string& version_text);

struct Installer {
  InstallerKind kind;
  std::filesystem::path path;
  std::filesystem::path folder;
};

// Writes the installer of a verified bundle into a new update folder below `temp`: a zip is
// extracted whole and its first "exe" or "msi" file taken; an executable or MSI package is
// written as "<product>-<version>-installer.exe" / ".msi". Nothing is made for a bundle of
// another kind.
host::Result<Installer> write_installer(std::string_view bundle, const std::filesystem::path& temp,
                                        const std::string& product_name, const std::string& version_text);

// Extracts a zip held in memory into `folder`; entry names may not leave it.
host::Result<void> extract_zip(std::string_view archive, const std::filesystem::path& folder);

}  // namespace host::updater

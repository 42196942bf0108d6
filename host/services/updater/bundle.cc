#include "host/services/updater/bundle.hh"

#include "host/platform/replacement_file.hh"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace host::updater {
namespace {

namespace fs = std::filesystem;

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

std::string errno_text(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

std::string random_suffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (sodium_init() < 0) return {};
  std::string out;
  for (int i = 0; i < 6; ++i) out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
  return out;
}

// The entry name as plain components below the folder; refused when it would leave it.
tilvex::Result<fs::path> entry_path(const std::string& name) {
  fs::path relative;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return tilvex::fail("the archive entry `" + name + "` points outside the update folder");
    if (!part.empty() && part != ".") {
      if (part.find(':') != std::string::npos)
        return tilvex::fail("the archive entry `" + name + "` has an invalid name");
      relative /= part;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return relative;
}

// Only the user may run the installer that lands here; flushed, since it runs after this process ends.
tilvex::Result<void> write_installer_file(const fs::path& path, std::string_view bytes) {
  return tilvex::platform::write_file_replacing(path, bytes, 0700, true);
}

}  // namespace

BundleKind detect_bundle(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "PK\x03\x04"sv) || starts_with(bytes, "PK\x05\x06"sv) || starts_with(bytes, "PK\x07\x08"sv) ||
      starts_with(bytes, "PK00PK\x03\x04"sv))
    return BundleKind::Zip;
  if (starts_with(bytes, "MZ"sv)) return BundleKind::Nsis;
  if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return BundleKind::Msi;
  return BundleKind::Unknown;
}

tilvex::Result<fs::path> make_update_folder(const fs::path& temp, const std::string& product_name,
                                            const std::string& version_text) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string suffix = random_suffix();
    if (suffix.size() != 6) return tilvex::fail("no random numbers for the update folder's name");
    fs::path folder = temp / (product_name + "-" + version_text + "-updater-" + suffix);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return tilvex::fail(errno_text("could not create the folder", folder));
  }
  return tilvex::fail("could not create a new update folder in " + temp.string());
}

tilvex::Result<void> extract_zip(std::string_view archive, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    std::string text = std::string("could not read the update archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return tilvex::fail(text);
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open_from_source(source, ZIP_RDONLY, &error), &zip_discard);
  if (!zip) {
    std::string text = std::string("could not read the update archive: ") + zip_error_strerror(&error);
    zip_source_free(source);
    zip_error_fini(&error);
    return tilvex::fail(text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(zip.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0)
      return tilvex::fail(std::string("could not read the update archive: ") + zip_strerror(zip.get()));
    std::string name = stat.name;
    auto relative = entry_path(name);
    if (!relative) return tilvex::fail(relative.error());
    const fs::path target = folder / *relative;
    const bool is_folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    std::error_code ec;
    fs::create_directories(is_folder ? target : target.parent_path(), ec);
    if (ec) return tilvex::fail("could not create the folder " + target.string() + ": " + ec.message());
    if (is_folder || relative->empty()) continue;

    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip.get(), index, 0), &zip_fclose);
    if (!file)
      return tilvex::fail("could not read `" + name + "` from the update archive: " + zip_strerror(zip.get()));
    std::string bytes;
    char buffer[64 * 1024];
    while (true) {
      zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0)
        return tilvex::fail("could not read `" + name + "` from the update archive: " + zip_file_strerror(file.get()));
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (auto ok = write_installer_file(target, bytes); !ok) return ok;
  }
  return {};
}

tilvex::Result<Installer> write_installer(std::string_view bundle, const fs::path& temp,
                                          const std::string& product_name, const std::string& version_text) {
  const BundleKind kind = detect_bundle(bundle);
  if (kind == BundleKind::Unknown) return tilvex::fail("invalid updater binary format");
  auto folder = make_update_folder(temp, product_name, version_text);
  if (!folder) return tilvex::fail(folder.error());

  if (kind == BundleKind::Zip) {
    if (auto ok = extract_zip(bundle, *folder); !ok) return tilvex::fail(ok.error());
    // Sorted, so the choice does not hang on the file system's order.
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*folder, ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    if (ec) return tilvex::fail("could not list " + folder->string() + ": " + ec.message());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (file.extension() == ".exe") return Installer{InstallerKind::Nsis, file, *folder};
      if (file.extension() == ".msi") return Installer{InstallerKind::Msi, file, *folder};
    }
    return tilvex::fail("binary for the current target not found in the archive");
  }
  const bool nsis = kind == BundleKind::Nsis;
  fs::path path = *folder / (product_name + "-" + version_text + "-installer" + (nsis ? ".exe" : ".msi"));
  if (auto ok = write_installer_file(path, bundle); !ok) return tilvex::fail(ok.error());
  return Installer{nsis ? InstallerKind::Nsis : InstallerKind::Msi, path, *folder};
}

}  // namespace host::updater

#pragma once
// Fixtures of the engine-file tests: the archive tools of the machine, beside the zip writer,
// scratch folders, files and output capture that all tests share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/native/support/machine_tools.hh"
#include "tests/native/support/scratch_files.hh"
#include "tests/native/support/zip_writer.hh"

namespace vp_setup_test {

namespace fs = std::filesystem;
using host::testing::compressed_entry;
using host::testing::crc_of;
using host::testing::folder_entry;
using host::testing::mixed_content;
using host::testing::read_file;
using host::testing::run_tool;
using host::testing::ScratchDir;
using host::testing::StdoutCapture;
using host::testing::stored_file;
using host::testing::write_file;
using host::testing::zip_bytes;
using host::testing::ZipEntry;

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Every file and folder below `root`, as relative paths with "/" after folders.
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> found;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = entry.path().lexically_relative(root).string();  // links stay links
    found.push_back(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
  }
  std::sort(found.begin(), found.end());
  return found;
}

inline mode_t mode_of(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Zips the contents of `folder` with 7-Zip using `method` (Copy, Deflate, Deflate64, BZip2,
// LZMA, XZ) and returns the archive.
inline std::string seven_zip(const fs::path& folder, const std::string& method) {
  fs::path archive = folder.parent_path() / (folder.filename().string() + "-" + method + ".zip");
  fs::remove(archive);
  run_tool("/usr/bin/7zz", {"a", "-tzip", "-mm=" + method, "-mx=9", "-bd", archive.string(), "."}, folder);
  return read_file(archive);
}

inline std::string zstd_compress(const fs::path& scratch, const std::string& content) {
  fs::path input = scratch / "zstd-input.bin";
  write_file(input, content);
  return run_tool("/usr/bin/zstd", {"-q", "-c", "-19", input.string()});
}

}  // namespace vp_setup_test

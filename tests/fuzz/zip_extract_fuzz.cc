// libFuzzer target: arbitrary bytes as an engine update archive. Besides the sanitizers'
// findings, it aborts when anything appears outside the target folder, when a link appears
// inside it, when a cleaned entry path keeps a component that could climb out, or when the
// extraction writes more than the output limit it was given.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "src/vp_setup/zip_extract.hh"
#include "tests/native/support/scratch_dir.hh"

namespace fs = std::filesystem;

namespace {

constexpr int kDepth = 8;  // levels above the target that are watched
constexpr std::uint64_t kOutputLimit = 16u << 20;

struct Sandbox {
  host::testing::ScratchDir root;
  fs::path levels[kDepth + 1];
  fs::path target;
  Sandbox() {
    levels[0] = root.path();
    for (int i = 1; i <= kDepth; ++i) levels[i] = levels[i - 1] / ("level" + std::to_string(i));
    fs::create_directories(levels[kDepth]);
    target = levels[kDepth] / "target";
  }
};

// Made at the first input and removed at exit.
const Sandbox& sandbox() {
  static const Sandbox box;
  return box;
}

[[noreturn]] void escaped(const std::string& what) {
  std::fprintf(stderr, "written outside the target folder or unsafe: %s\n", what.c_str());
  std::abort();
}

// Each watched level holds exactly the next one, and the last only the target.
void check_levels(const Sandbox& box) {
  for (int i = 0; i <= kDepth; ++i) {
    std::string expected = i < kDepth ? box.levels[i + 1].filename().string() : "target";
    DIR* dir = ::opendir(box.levels[i].c_str());
    if (dir == nullptr) escaped(box.levels[i].string() + " vanished");
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == ".." || name == expected) continue;
      std::string found = (box.levels[i] / entry->d_name).string();
      ::closedir(dir);
      escaped(found);
    }
    ::closedir(dir);
  }
}

// Bytes the process has handed to write() so far; it counts every file the extraction writes,
// temporary ones included, and also what was replaced or removed afterwards.
std::optional<std::uint64_t> bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return std::nullopt;
}

// The sanitizers write a few bytes to a pipe of their own now and then (to probe memory);
// this slack keeps them from counting as output.
constexpr std::uint64_t kOtherWrites = 64u << 10;

void check_output(std::uint64_t bytes, const std::string& what) {
  if (bytes > kOutputLimit + kOtherWrites)
    escaped(what + ": " + std::to_string(bytes) + " bytes written past the limit of " + std::to_string(kOutputLimit));
}

void check_and_clear_target(const fs::path& target) {
  std::error_code error;
  if (!fs::exists(target, error)) return;
  std::uint64_t in_files = 0;
  for (auto it = fs::recursive_directory_iterator(target, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    struct stat info;
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode) || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
      escaped("non-file " + it->path().string());
    if (S_ISDIR(info.st_mode)) ::chmod(it->path().c_str(), 0700);
    if (S_ISREG(info.st_mode)) in_files += static_cast<std::uint64_t>(info.st_size);
  }
  check_output(in_files, "the target's files hold");
  fs::remove_all(target, error);
  if (error) escaped("cannot clear the target: " + error.message());
}

void check_cleaning(std::string_view name) {
  for (const auto& component : vp_setup::clean_entry_path(name))
    if (component.empty() || component == "." || component == ".." ||
        component.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      escaped("cleaned component \"" + component + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sandbox& box = sandbox();
  vp_setup::ExtractOptions options;
  options.max_output_bytes = kOutputLimit;
  auto before = bytes_written();
  (void)vp_setup::extract_zip(std::span<const std::uint8_t>(data, size), box.target, options);
  auto after = bytes_written();
  if (before && after) check_output(*after - *before, "the extraction");
  check_levels(box);
  check_and_clear_target(box.target);
  check_cleaning(std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 512)));
  return 0;
}

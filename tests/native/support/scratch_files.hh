#pragma once
// Files for tests: a scratch folder that goes with everything in it (scratch_dir.hh), whole
// files written with a mode and read back, content that compresses, and a capture of standard
// output (children's included).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/native/support/scratch_dir.hh"

namespace host::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  ASSERT_TRUE(out) << "cannot write " << path;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Content that compresses, with repeats near and far (up to 64 KiB back) and long runs.
inline std::string mixed_content(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  static const char* words[] = {"flipper ", "bumper ", "plunger ", "tilt ", "multiball ", "ramp ", "\n", "jackpot "};
  std::string out;
  while (out.size() < size) {
    switch (random() % 5) {
      case 0:
        for (int i = 0; i < 40; ++i) out += words[random() % 8];
        break;
      case 1:
        for (int i = 0; i < 300; ++i) out += static_cast<char>(random());
        break;
      case 2: out.append(300 + random() % 2000, static_cast<char>('a' + random() % 26)); break;
      default:
        if (out.size() > 1000) {
          std::size_t back = 1 + random() % std::min<std::size_t>(out.size(), 65536);
          std::size_t length = 3 + random() % 600;
          for (std::size_t i = 0; i < length; ++i) out += out[out.size() - back];
        }
        break;
    }
  }
  out.resize(size);
  return out;
}

// Standard output (file descriptor 1, so children's output too) while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  std::string text() {
    restore();
    std::string content;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) content.append(buffer, got);
    return content;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace host::testing

// Decodes every Deflate64 stream of the seed corpora with our inflater and with 7-Zip's, and
// fails when they differ: the fuzzer can only check the Deflate side against zlib, so this
// vouches for what is Deflate64's own. Usage: deflate64_vs_7zip SCRATCH_DIR ZIP_SEEDS INFLATE_SEEDS
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/vp_setup/deflate64.hh"
#include "tests/native/support/zip_writer.hh"

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kMethodDeflate64 = 9;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The raw Deflate64 data of each entry of a zip seed that uses the method.
std::vector<std::pair<std::string, std::string>> deflate64_entries(const fs::path& archive) {
  std::vector<std::pair<std::string, std::string>> found;
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return found;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || stat.comp_method != kMethodDeflate64)
      continue;
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
    if (file == nullptr) continue;
    std::string data(stat.comp_size, '\0');
    zip_int64_t got = zip_fread(file, data.data(), data.size());
    zip_fclose(file);
    if (got == static_cast<zip_int64_t>(data.size()))
      found.emplace_back(archive.filename().string() + ":" + stat.name, data);
  }
  zip_discard(zip);
  return found;
}

// 7-Zip's decoding of `stream`, wrapped in a one-entry archive that carries our output's size
// and CRC-32; nullopt when 7-Zip reports a failure (a wrong CRC-32 among them).
std::optional<std::string> seven_zip_decoding(const fs::path& scratch, const std::string& stream,
                                              const std::string& ours) {
  fs::path archive = scratch / "deflate64-check.zip";
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      << host::testing::zip_bytes({host::testing::compressed_entry("stream.bin", ours, kMethodDeflate64, stream)});
  std::string command = "timeout 60 7zz e -so -bd '" + archive.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: deflate64_vs_7zip SCRATCH_DIR ZIP_SEEDS INFLATE_SEEDS\n");
    return 2;
  }
  fs::path scratch = argv[1];
  fs::create_directories(scratch);
  std::vector<std::pair<std::string, std::string>> streams;
  for (const auto& seed : fs::directory_iterator(argv[2]))
    for (auto& found : deflate64_entries(seed.path())) streams.push_back(std::move(found));
  // An inflate seed whose first byte is odd holds a Deflate64 stream after that byte.
  for (const auto& seed : fs::directory_iterator(argv[3])) {
    std::string bytes = read_all(seed.path());
    if (!bytes.empty() && (bytes[0] & 1) != 0) streams.emplace_back(seed.path().filename().string(), bytes.substr(1));
  }
  if (streams.empty()) {
    std::fprintf(stderr, "no Deflate64 stream among the seeds\n");
    return 1;
  }
  int differing = 0;
  for (const auto& [name, stream] : streams) {
    auto ours =
        vp_setup::inflate_buffer(vp_setup::DeflateFormat::Deflate64,
                                 std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
    if (!ours) {
      std::fprintf(stderr, "%s: our inflater fails: %s\n", name.c_str(), ours.error().c_str());
      ++differing;
      continue;
    }
    std::string decoded(ours->begin(), ours->end());
    auto theirs = seven_zip_decoding(scratch, stream, decoded);
    if (!theirs || *theirs != decoded) {
      std::fprintf(stderr, "%s: 7-Zip %s\n", name.c_str(),
                   theirs ? "decodes other bytes" : "fails on our decoding's CRC-32");
      ++differing;
    }
  }
  std::printf("%zu Deflate64 streams compared with 7-Zip, %d differ\n", streams.size(), differing);
  return differing == 0 ? 0 : 1;
}

// libFuzzer target: the inflater against zlib on Deflate (same verdict, same bytes), and on
// its own for Deflate64. The first byte picks the format and how the input is cut up. Output
// past the limit is refused; the inflater must then stop and fail, never hand out more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/vp_setup/deflate64.hh"
#include "tests/native/support/deflate_streams.hh"

namespace {

constexpr std::size_t kMaxOutput = 32u << 20;

std::optional<std::string> ours(vp_setup::DeflateFormat format, std::span<const std::uint8_t> input,
                                std::size_t piece) {
  std::size_t at = 0;
  vp_setup::InflateSource source = [&]() -> std::span<const std::uint8_t> {
    std::size_t n = std::min(piece, input.size() - at);
    auto next = input.subspan(at, n);
    at += n;
    return next;
  };
  std::string out;
  bool refused = false;
  vp_setup::InflateSink sink = [&](std::span<const std::uint8_t> bytes) {
    if (refused) {
      std::fprintf(stderr, "the inflater went on after its output was refused\n");
      std::abort();
    }
    refused = bytes.size() > kMaxOutput - out.size();
    if (!refused) out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return !refused;
  };
  bool done = vp_setup::inflate(format, source, sink).ok();
  if (done && refused) {
    std::fprintf(stderr, "the inflater succeeded though its output was refused\n");
    std::abort();
  }
  if (!done) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool deflate64 = data[0] & 1;
  const std::size_t piece = 1 + (data[0] >> 1) * 37;
  std::span<const std::uint8_t> input(data + 1, size - 1);
  if (deflate64) {
    (void)ours(vp_setup::DeflateFormat::Deflate64, input, piece);
    return 0;
  }
  auto expected = host::testing::zlib_inflate(
      std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), kMaxOutput);
  auto got = ours(vp_setup::DeflateFormat::Deflate, input, piece);
  if (got.has_value() != expected.has_value() || (got && *got != *expected)) {
    std::fprintf(stderr, "inflater and zlib disagree: ours %s, zlib %s\n", got ? "ok" : "failed",
                 expected ? "ok" : "failed");
    std::abort();
  }
  return 0;
}

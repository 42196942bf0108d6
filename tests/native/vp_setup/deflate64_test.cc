// The inflater against zlib (Deflate, including damaged streams) and against hand-built
// Deflate64 streams that use what only Deflate64 has.
#include "src/vp_setup/deflate64.hh"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.hh"
#include "tests/native/support/deflate_streams.hh"

namespace {

using host::testing::FixedBlockWriter;
using host::testing::zlib_deflate;
using host::testing::zlib_inflate;
using vp_setup::DeflateFormat;
using vp_setup_test::mixed_content;

// Our verdict, with the input handed over in pieces of the given sizes (cycled).
std::optional<std::string> ours(DeflateFormat format, const std::string& data, std::vector<std::size_t> pieces = {}) {
  // `at` is the offset of the next byte to hand out, and `turn` cycles through `pieces`. Example:
  // 10 bytes with pieces {3, 8} yield spans of 3 and 7 (capped from 8), then an empty span.
  std::size_t at = 0, turn = 0;
  vp_setup::InflateSource source = [&]() -> std::span<const std::uint8_t> {
    // An empty span tells the inflater the input has ended; the lambda keeps returning one on
    // every later call.
    if (at >= data.size()) return {};
    std::size_t n = pieces.empty() ? data.size() : pieces[turn++ % pieces.size()];
    n = std::min(n, data.size() - at);
    auto piece = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()) + at, n);
    at += n;
    return piece;
  };
  std::string out;
  // The sink never refuses, so any failure seen here comes from the stream itself.
  vp_setup::InflateSink sink = [&](std::span<const std::uint8_t> bytes) {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  };
  // Any failure becomes nullopt, so callers can compare the presence of a value directly with
  // zlib_inflate's verdict.
  if (!vp_setup::inflate(format, source, sink)) return std::nullopt;
  return out;
}

TEST(InflateDeflate, MatchesZlibOnItsOwnStreams) {
  struct Case {
    const char* name;
    int level, strategy, mem_level;
    std::size_t size;
  };
  // Level 0 yields stored blocks, and the other rows cover each zlib strategy. Sizes 0 and 1 are
  // the edge lengths; memory level 1 gives zlib small internal buffers.
  const Case cases[] = {
      {"stored blocks", 0, Z_DEFAULT_STRATEGY, 8, 200000},
      {"fast", 1, Z_DEFAULT_STRATEGY, 8, 300000},
      {"default", 6, Z_DEFAULT_STRATEGY, 8, 300000},
      {"best, small memory", 9, Z_DEFAULT_STRATEGY, 1, 300000},
      {"fixed codes only", 6, Z_FIXED, 8, 100000},
      {"Huffman only", 6, Z_HUFFMAN_ONLY, 8, 100000},
      {"run lengths", 6, Z_RLE, 8, 100000},
      {"empty", 6, Z_DEFAULT_STRATEGY, 8, 0},
      {"one byte", 9, Z_DEFAULT_STRATEGY, 8, 1},
  };
  // Whole input, one byte at a time, odd cycled sizes that split codes across pieces, and 64 KiB
  // pieces. The inflater must keep its bit state across source calls to pass all four.
  const std::vector<std::vector<std::size_t>> chunkings = {{}, {1}, {7, 1, 4093, 2}, {65536}};
  for (const auto& c : cases) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      std::string data = mixed_content(c.size, seed);
      std::string packed = zlib_deflate(data, c.level, c.strategy, c.mem_level);
      for (const auto& pieces : chunkings) {
        auto got = ours(DeflateFormat::Deflate, packed, pieces);
        ASSERT_TRUE(got.has_value()) << c.name << " seed " << seed << " pieces " << pieces.size();
        ASSERT_EQ(*got, data) << c.name << " seed " << seed;
      }
    }
  }
}

TEST(InflateDeflate, AgreesWithZlibOnDamagedStreams) {
  // The fixed seed makes all 3000 rounds, their damage and their piece sizes reproducible.
  std::mt19937 random(20240601);
  int agreed_failures = 0;
  for (int round = 0; round < 3000; ++round) {
    // Sizes range from 1000 to 20999 bytes, and the content is seeded by the round number.
    std::string data = mixed_content(1000 + random() % 20000, static_cast<unsigned>(round));
    std::string packed =
        zlib_deflate(data, static_cast<int>(random() % 10), round % 7 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY, 8);
    switch (random() % 3) {
      case 0:  // flipped bits
        for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k) {
          const auto bit = random() % 8;  // drawn before the position, as in `packed[at] ^= bit`
          char& byte = packed[random() % packed.size()];
          byte = static_cast<char>(byte ^ (1u << bit));
        }
        break;
      case 1:  // cut short
        // random() % size can be 0, which leaves an empty stream.
        packed.resize(random() % packed.size());
        break;
      default:  // overwritten run
        for (std::size_t at = random() % packed.size(), n = 1 + random() % 16; n > 0 && at < packed.size(); --n, ++at)
          packed[at] = static_cast<char>(random());
        break;
    }
    // zlib is the reference: both must fail, or both must produce identical bytes.
    auto expected = zlib_inflate(packed);
    // A single piece size from 1 to 5000, cycled over the whole stream.
    auto got = ours(DeflateFormat::Deflate, packed, {1 + random() % 5000});
    ASSERT_EQ(got.has_value(), expected.has_value()) << "round " << round;
    if (expected) {
      ASSERT_EQ(*got, *expected) << "round " << round;
    } else {
      ++agreed_failures;
    }
  }
  EXPECT_GT(agreed_failures, 1000);  // the damage really exercised the error paths
}

// A literal or a back-reference. `expand` turns a list of them into bytes, and FixedBlockWriter
// encodes the same list as a stream.
struct Token {
  std::uint32_t length;  // 0: a literal
  std::uint32_t value;   // the byte, or the distance
};

struct Deflate64Case {
  const char* name;
  std::vector<Token> tokens;
};

std::vector<Token> random_literals(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < n; ++i) tokens.push_back({0, static_cast<std::uint32_t>(random() & 0xffu)});
  return tokens;
}

std::vector<Token> operator+(std::vector<Token> a, const std::vector<Token>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the tokens stand for.
std::string expand(const std::vector<Token>& tokens) {
  std::string out;
  // Matches copy one byte at a time from `value` back, so a distance shorter than the length
  // repeats bytes. Example: {0,'x'},{65538,1} gives 65539 'x'.
  for (const auto& t : tokens) {
    if (t.length == 0) out += static_cast<char>(t.value);
    else
      for (std::uint32_t i = 0; i < t.length; ++i) out += out[out.size() - t.value];
  }
  return out;
}

TEST(InflateDeflate64, DecodesWhatOnlyDeflate64Has) {
  // 65538 and 1000 exceed Deflate's longest match of 258. Distances 40000, 65536 and 49153 exceed
  // 32768, and the 70000 literals before them put those distances inside the output already
  // produced.
  const Deflate64Case cases[] = {
      {"longest match, overlapping", {{0, 'x'}, {65538, 1}}},
      {"long match, 16 extra bits", {{0, 'a'}, {0, 'b'}, {0, 'c'}, {1000, 3}}},
      {"distance codes 30 and 31",
       random_literals(70000, 1) + std::vector<Token>{{300, 40000}, {3000, 65536}, {259, 49153}}},
      {"length 258 through code 284", {{0, 'q'}, {258, 1}, {4, 1}}},
      {"Deflate's own longest distance", random_literals(40000, 2) + std::vector<Token>{{20, 32768}}},
  };
  for (const auto& c : cases) {
    FixedBlockWriter writer(true);
    for (const auto& t : c.tokens) {
      if (t.length == 0) writer.literal(static_cast<std::uint8_t>(t.value));
      else writer.match(t.length, t.value);
    }
    std::string stream = writer.finish();
    std::string expected = expand(c.tokens);
    // 7-Zip's own decoder reads the hand-built stream the same way, so the writer is right.
    vp_setup_test::ScratchDir scratch;
    auto archive = scratch / "d64.zip";
    vp_setup_test::write_file(
        archive, vp_setup_test::zip_bytes({vp_setup_test::compressed_entry("d64.bin", expected, 9, stream)}));
    // Zip method 9 is Deflate64. EXPECT_TRUE with == does not print the strings on failure, which
    // can run to 70000 bytes; EXPECT_EQ would print both.
    EXPECT_TRUE(vp_setup_test::run_tool("/usr/bin/7zz", {"x", "-so", archive.string()}) == expected)
        << c.name << " (7-Zip)";
    for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{}, {1}, {3, 8191}}) {
      auto got = ours(DeflateFormat::Deflate64, stream, pieces);
      ASSERT_TRUE(got.has_value()) << c.name;
      // The size check gives a short diagnosis before the full comparison below.
      EXPECT_EQ(got->size(), expected.size()) << c.name;
      EXPECT_TRUE(*got == expected) << c.name;
    }
  }
}

// In Deflate, the top length code means 258 with no extra bits, so the bits that Deflate64 reads
// as extra bits get read as further codes instead.
TEST(InflateDeflate64, DeflateReadsTheSameCodesDifferently) {
  FixedBlockWriter writer(true);
  writer.literal('x');
  writer.match(1000, 1);
  std::string stream = writer.finish();
  auto as_deflate = ours(DeflateFormat::Deflate, stream);
  // Either a failure or a different output is accepted; only the Deflate64 reading may give 1001
  // 'x'.
  EXPECT_TRUE(!as_deflate || *as_deflate != std::string(1001, 'x'));
  EXPECT_FALSE(zlib_inflate(stream) == std::string(1001, 'x'));

  // Distance 40000 needs distance code 30, which Deflate does not allow; ours and zlib must both
  // refuse it, while Deflate64 accepts it.
  FixedBlockWriter far(true);
  for (const auto& t : random_literals(50000, 3)) far.literal(static_cast<std::uint8_t>(t.value));
  far.match(10, 40000);
  std::string far_stream = far.finish();
  EXPECT_TRUE(ours(DeflateFormat::Deflate64, far_stream).has_value());
  EXPECT_FALSE(ours(DeflateFormat::Deflate, far_stream).has_value());  // distance code 30
  EXPECT_FALSE(zlib_inflate(far_stream).has_value());
}

TEST(InflateDeflate64, RefusesBrokenStreams) {
  auto stream_of = [](const std::vector<Token>& tokens) {
    FixedBlockWriter writer(true);
    for (const auto& t : tokens) {
      if (t.length == 0) writer.literal(static_cast<std::uint8_t>(t.value));
      else writer.match(t.length, t.value);
    }
    return writer.finish();
  };
  // Distance 900 lies inside the 1000 literals, so this stream is valid and only the cuts below
  // damage it.
  std::string good = stream_of(random_literals(1000, 4) + std::vector<Token>{{500, 900}});
  struct Case {
    const char* name;
    std::string stream;
  };
  const Case cases[] = {
      {"distance before the start", stream_of({{0, 'a'}, {3, 2}})},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"cut before the end-of-block code", good.substr(0, good.size() - 2)},
      {"no input", ""},
      {"reserved block type", std::string(1, '\x07')},
      {"stored lengths that disagree", std::string("\x01\x05\x00\x00\x00hello", 10)},
      {"stored block cut short", std::string("\x01\x05\x00\xfa\xffhel", 8)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ours(DeflateFormat::Deflate64, c.stream).has_value()) << c.name;
    // Each case is also fed one byte at a time, so a cut is detected wherever the last piece ends.
    EXPECT_FALSE(ours(DeflateFormat::Deflate64, c.stream, {1}).has_value()) << c.name;
  }
  // A stored block built like the cut-short case but with all its bytes decodes, so the refusals
  // above come from the damage.
  EXPECT_EQ(ours(DeflateFormat::Deflate64, std::string("\x01\x05\x00\xfa\xffhello", 10)), "hello");
}

// Ten 65538-byte matches yield 655381 bytes in all. The source hands over the whole stream once,
// with `given` marking that it has done so, and then returns empty spans.
TEST(InflateDeflate64, StopsWhenTheSinkRefuses) {
  FixedBlockWriter writer(true);
  writer.literal('z');
  for (int i = 0; i < 10; ++i) writer.match(65538, 1);
  std::string stream = writer.finish();
  std::size_t delivered = 0;
  int calls = 0;
  auto done = vp_setup::inflate(
      DeflateFormat::Deflate64,
      [&, given = false]() mutable -> std::span<const std::uint8_t> {
        if (given) return {};
        given = true;
        return {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()};
      },
      [&](std::span<const std::uint8_t> bytes) {
        delivered += bytes.size();
        // `++calls < 1` is false on the very first call, so the sink refuses at once. inflate must
        // then fail without calling it again.
        return ++calls < 1;
      });
  EXPECT_FALSE(done.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_LT(delivered, 10 * 65538u);
}

}  // namespace

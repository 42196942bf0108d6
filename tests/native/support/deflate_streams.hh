#pragma once
// Raw Deflate streams for tests: zlib's, the reference both ways, and fixed-code blocks written
// token by token for what zlib never writes (Deflate64's long lengths and far distances). Free
// of GoogleTest, so that the fuzz targets and the seed maker use it too.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host::testing {

// zlib's raw Deflate stream of `data`.
inline std::string zlib_deflate(std::string_view data, int level = 9, int strategy = Z_DEFAULT_STRATEGY,
                                int mem_level = 8) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, -15, mem_level, strategy) != Z_OK)
    throw std::runtime_error("zlib cannot start deflating");
  std::string out(deflateBound(&s, data.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (code != Z_STREAM_END) throw std::runtime_error("zlib did not finish deflating");
  return out;
}

// zlib's verdict on a raw Deflate stream: the output when it reaches the end, else none. It
// stops, with none, once the output passes `limit`.
inline std::optional<std::string> zlib_inflate(std::string_view stream, std::size_t limit = std::string::npos) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) throw std::runtime_error("zlib cannot start inflating");
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  s.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  int code;
  do {
    char buffer[65536];
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    code = inflate(&s, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.avail_out);
  } while (code == Z_OK && out.size() <= limit);
  inflateEnd(&s);
  if (code != Z_STREAM_END || out.size() > limit) return std::nullopt;
  return out;
}

// Writes one final fixed-code block token by token, in either format.
class FixedBlockWriter {
 public:
  explicit FixedBlockWriter(bool deflate64) : deflate64_(deflate64) {
    bits(1, 1);  // final
    bits(1, 2);  // fixed codes
  }
  void literal(std::uint8_t byte) { symbol(byte); }
  void match(std::uint32_t length, std::uint32_t distance) {
    static const std::uint16_t base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13,  15,  17,  19,  23,
                                         27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    static const std::uint8_t extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                         2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    if (length >= 258 && (deflate64_ ? length > 258 : true)) {
      symbol(285);
      if (deflate64_) bits(length - 3, 16);
    } else {
      int code = 27;
      while (base[code] > length) --code;
      symbol(257 + code);
      bits(length - base[code], extra[code]);
    }
    static const std::uint32_t dbase[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                          49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                          2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    int code = 31;
    while (dbase[code] > distance) --code;
    reversed(static_cast<std::uint32_t>(code), 5);
    bits(distance - dbase[code], static_cast<unsigned>(code < 4 ? 0 : code / 2 - 1));
  }
  std::string finish() {
    symbol(256);
    if (count_ > 0) out_ += static_cast<char>(accumulator_);
    return out_;
  }

 private:
  void symbol(unsigned s) {
    if (s < 144) reversed(0x30 + s, 8);
    else if (s < 256) reversed(0x190 + s - 144, 9);
    else if (s < 280) reversed(s - 256, 7);
    else reversed(0xc0 + s - 280, 8);
  }
  void reversed(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) bits((code >> i) & 1u, 1);
  }
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      accumulator_ |= ((value >> i) & 1u) << count_;
      if (++count_ == 8) {
        out_ += static_cast<char>(accumulator_);
        accumulator_ = 0;
        count_ = 0;
      }
    }
  }
  bool deflate64_;
  std::string out_;
  std::uint32_t accumulator_ = 0;
  unsigned count_ = 0;
};

}  // namespace host::testing

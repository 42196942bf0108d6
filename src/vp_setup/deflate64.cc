/*
 * Decodes raw Deflate and Deflate64 streams pulled piece by piece from a source and pushed to a
 * sink. BitReader buffers input least significant bit first and pads past the end with zeros, so
 * truncation is detected after the fact. Huffman builds canonical tables with a 10-bit direct
 * look-up and a bit-by-bit fallback. Inflater reads block headers and decodes stored, fixed and
 * dynamic blocks into one sliding window, which it flushes to the sink whenever it fills and at
 * the end. The format changes only length code 285 and the distance codes and counts allowed.
 */
#include "src/vp_setup/deflate64.hh"

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace vp_setup {

namespace {

constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;
constexpr std::size_t kHistory = 65536;
// After make_room the window holds 64 KiB of history, and decoding continues until pos_ reaches
// kHistory + kChunk = 327680, so up to 256 KiB goes to the sink per flush.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kMaxMatch = 65538;  // Deflate64: 3 + 16 extra bits
// History, a chunk to hand out, one maximal match and the overshoot of the 8-byte copy.
constexpr std::size_t kWindowSize = kHistory + kChunk + kMaxMatch + 8;

// Indexed by length symbol minus 257; the last entry, 258 with no extra bits, is what Deflate
// gives code 285, which Deflate64 replaces.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Entries 30 and 31 start at 32769 and 49153 with 14 extra bits, so the largest Deflate64 distance
// is 49153 + 16383 = 65536, exactly kHistory; Deflate rejects these two codes.
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Canonical code for one alphabet: count holds how many codes have each length, symbols lists the
// symbols sorted by length and then by value, and fast maps the low kFastBits input bits to an
// entry.
struct Huffman {
  // Codes up to kFastBits long resolve in one look-up: (symbol << 8) | length; 0 otherwise.
  std::array<std::uint32_t, 1u << kFastBits> fast{};
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, 288> symbols{};

  // The rules are zlib's: no over-subscribed set; an incomplete set only when it is a
  // single code of one bit (and never for the code-length code); no codes at all is
  // accepted here and fails when a symbol is needed.
  bool build(const std::uint8_t* lengths, int n, bool code_lengths) {
    count.fill(0);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    fast.fill(0);
    int max = 0;
    for (int len = kMaxBits; len >= 1; --len)
      if (count[len] != 0) {
        max = len;
        break;
      }
    if (max == 0) return true;
    // left counts the codes still unassigned at each length: it starts at 1, doubles per bit and
    // loses the codes used. Lengths {1,2,2} give 2-1=1, then 2-2=0, a complete set; {1,1,1} gives
    // 2-3<0, an over-subscribed set.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    if (left > 0 && (code_lengths || max != 1)) return false;

    std::array<std::uint16_t, kMaxBits + 2> offset{};
    // offset[len] is the first slot for codes of that length, so the next loop places symbols by
    // length and, within one length, in increasing symbol order.
    for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
    for (int sym = 0; sym < n; ++sym)
      if (lengths[sym] != 0) symbols[offset[lengths[sym]]++] = static_cast<std::uint16_t>(sym);

    std::uint32_t code = 0;
    int index = 0;
    // Canonical codes count up within a length and shift left between lengths. Input is read least
    // significant bit first while codes are defined most significant bit first, so each code is
    // bit-reversed and its entry repeated every 1 << len slots: a 3-bit code fills 1024 / 8 = 128
    // slots. A real entry is never 0 because its low byte holds a length of at least 1.
    for (int len = 1; len <= kFastBits; ++len, code <<= 1) {
      for (int k = 0; k < count[len]; ++k, ++code) {
        std::uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        std::uint32_t entry = (static_cast<std::uint32_t>(symbols[index++]) << 8) | static_cast<std::uint32_t>(len);
        for (std::uint32_t r = reversed; r < fast.size(); r += 1u << len) fast[r] = entry;
      }
    }
    return true;
  }
};

// The fixed literal/length code, built once: 144 eight-bit, 112 nine-bit, 24 seven-bit and 8
// eight-bit codes. Symbols 286 and 287 get codes but are rejected when decoded.
const Huffman& fixed_literals() {
  static const Huffman table = [] {
    std::array<std::uint8_t, 288> lengths{};
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    Huffman h;
    h.build(lengths.data(), 288, false);
    return h;
  }();
  return table;
}

const Huffman& fixed_distances() {
  static const Huffman table = [] {
    std::array<std::uint8_t, 32> lengths{};
    lengths.fill(5);
    Huffman h;
    h.build(lengths.data(), 32, false);
    return h;
  }();
  return table;
}

// LSB-first bit reader over input handed out in pieces. Past the end it supplies zero bytes
// and counts them, so the hot loop needs no end test; using any of them means truncation.
class BitReader {
 public:
  explicit BitReader(const InflateSource& source) : source_(source) {}

  // Afterwards at least 56 bits are buffered.
  void refill() {
    while (count_ <= 56) {
      if (end_ - next_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, next_, 8);
        // Bytes beyond the ones taken land above count_ and are loaded again, unchanged.
        buffer_ |= word << count_;
        // Only whole bytes that fit are taken. With count_ = 13, (63 - 13) >> 3 = 6 bytes go in
        // and count_ becomes 13 | 56 = 61 = 13 + 48. At count_ = 56 no byte is taken, and 56
        // already meets the guarantee.
        next_ += (63 - count_) >> 3;
        count_ |= 56;
        return;
      }
      if (next_ < end_) {
        buffer_ |= static_cast<std::uint64_t>(*next_++) << count_;
        count_ += 8;
        continue;
      }
      if (!source_done_) {
        auto piece = source_();
        if (piece.empty()) source_done_ = true;
        next_ = piece.data();
        end_ = next_ + piece.size();
        continue;
      }
      // Past the end the buffer's top bits are already zero, so only the count grows. Padding
      // bytes are always the topmost ones in the buffer, so once padding_ * 8 exceeds count_, some
      // padding has been consumed.
      ++padding_;
      count_ += 8;
    }
  }

  // True once more zero bytes were supplied than can still sit unread in the buffer.
  bool overrun() const { return padding_ * 8 > count_; }

  std::uint32_t peek() const { return static_cast<std::uint32_t>(buffer_); }
  void consume(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  std::uint32_t bits(unsigned n) {
    // n may be 0, for a length or distance with no extra bits; the mask is then 0 and nothing is
    // consumed. Callers refill first, because bits never does.
    std::uint32_t value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
    consume(n);
    return value;
  }

  // Only whole bytes enter the buffer, so count_ mod 8 is what remains of the current byte: with
  // count_ = 61, 5 bits are dropped.
  void align_to_byte() { consume(count_ & 7u); }

  // Byte-aligned copy for stored blocks; false when the input ends first.
  bool copy_bytes(std::uint8_t* to, std::size_t n) {
    while (n > 0 && count_ >= 8) {
      if (overrun()) return false;
      *to++ = static_cast<std::uint8_t>(buffer_);
      consume(8);
      --n;
    }
    if (n == 0) return true;
    // The buffer is empty now; the bits above count_ are the next input byte's, read directly.
    buffer_ = 0;
    count_ = 0;
    while (n > 0) {
      if (next_ == end_) {
        if (source_done_) return false;
        auto piece = source_();
        if (piece.empty()) {
          source_done_ = true;
          return false;
        }
        next_ = piece.data();
        end_ = next_ + piece.size();
        continue;
      }
      std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - next_));
      std::memcpy(to, next_, take);
      to += take;
      next_ += take;
      n -= take;
    }
    return true;
  }

 private:
  const InflateSource& source_;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool source_done_ = false;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
  unsigned padding_ = 0;
};

class Inflater {
 public:
  Inflater(DeflateFormat format, const InflateSource& source, const InflateSink& sink)
      : deflate64_(format == DeflateFormat::Deflate64),
        in_(source),
        sink_(sink),
        window_(std::make_unique_for_overwrite<std::uint8_t[]>(kWindowSize)) {}

  host::Result<void> run() {
    bool last = false;
    while (!last) {
      // bits does not refill, so each block header is read after a fresh refill: first the
      // final-block bit, then the 2-bit type.
      in_.refill();
      last = in_.bits(1) != 0;
      unsigned type = in_.bits(2);
      host::Result<void> block = type == 0   ? stored()
                                 : type == 1 ? codes(fixed_literals(), fixed_distances())
                                 : type == 2 ? dynamic()
                                             : host::fail("invalid block type");
      if (!block) return block;
      // Checked after every block, so a block decoded from padding is reported as truncation
      // rather than as data.
      if (in_.overrun()) return truncated();
    }
    // Whatever the last block left in the window reaches the sink here.
    if (!flush()) return refused();
    return {};
  }

 private:
  static host::Failure truncated() { return host::fail("compressed data ends early"); }
  static host::Failure refused() { return host::fail("output refused"); }

  bool flush() {
    if (pos_ > flushed_ && !sink_(std::span<const std::uint8_t>(window_.get() + flushed_, pos_ - flushed_)))
      return false;
    total_ += pos_ - flushed_;
    flushed_ = pos_;
    return true;
  }

  // Keeps the last 64 KiB as history and makes room for at least one maximal match.
  bool make_room() {
    if (!flush()) return false;
    // The window slides only once more than 64 KiB has been decoded. At pos_ = 327680 the last
    // 65536 bytes move to the front and decoding resumes at 65536. Callers invoke this only when
    // pos_ has reached 327680, so afterwards a match of 65538 bytes plus the 8-byte overshoot ends
    // by 65536 + 65546 = 131082, well inside the 393226-byte window.
    if (pos_ > kHistory) {
      std::memmove(window_.get(), window_.get() + pos_ - kHistory, kHistory);
      pos_ = flushed_ = kHistory;
    }
    return true;
  }

  // Bytes that a distance may reach back over: everything decoded so far, up to the window.
  std::uint64_t reachable() const { return total_ + (pos_ - flushed_); }

  int decode(const Huffman& h) {
    std::uint32_t entry = h.fast[in_.peek() & ((1u << kFastBits) - 1)];
    if (entry != 0) {
      in_.consume(entry & 0xffu);
      return static_cast<int>(entry >> 8);
    }
    // Longer codes, or none: walk the canonical code bit by bit.
    std::uint32_t bits = in_.peek();
    // Slow path: code gathers bits most significant first, first is the first canonical code of
    // the current length, and index is where that length's symbols start; code < first + n means
    // the code has this length.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(bits & 1u);
      bits >>= 1;
      int n = h.count[len];
      if (code - n < first) {
        in_.consume(static_cast<unsigned>(len));
        const int symbol_index = index + (code - first);
        return h.symbols[static_cast<std::size_t>(symbol_index)];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }

  host::Result<void> stored() {
    in_.align_to_byte();
    in_.refill();
    std::uint32_t length = in_.bits(16);
    std::uint32_t complement = in_.bits(16);
    if (in_.overrun()) return truncated();
    if (length != (~complement & 0xffffu)) return host::fail("invalid stored block lengths");
    while (length > 0) {
      if (pos_ >= kHistory + kChunk && !make_room()) return refused();
      std::size_t take = std::min<std::size_t>(length, kWindowSize - 8 - pos_);
      if (!in_.copy_bytes(window_.get() + pos_, take)) return truncated();
      pos_ += take;
      length -= static_cast<std::uint32_t>(take);
    }
    return {};
  }

  host::Result<void> dynamic() {
    in_.refill();
    unsigned literal_count = in_.bits(5) + 257;
    unsigned distance_count = in_.bits(5) + 1;
    unsigned code_count = in_.bits(4) + 4;
    // Deflate64 may declare 31 or 32 distance codes; 287 and 288 literal codes are refused in both
    // formats.
    if (literal_count > 286 || (!deflate64_ && distance_count > 30))
      return host::fail("too many length or distance symbols");

    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < code_count; ++i) {
      if (i % 16 == 0) in_.refill();
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in_.bits(3));
    }
    Huffman length_code;
    if (!length_code.build(code_lengths.data(), 19, true)) return host::fail("invalid code lengths set");

    // Literal and distance lengths form one sequence, so a repeat may run from the last literal
    // lengths into the distance lengths.
    std::array<std::uint8_t, 288 + 32> lengths{};
    unsigned total = literal_count + distance_count;
    for (unsigned i = 0; i < total;) {
      in_.refill();
      if (in_.overrun()) return truncated();
      int sym = decode(length_code);
      if (sym < 0) return host::fail("invalid code lengths set");
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat;
      if (sym == 16) {
        if (i == 0) return host::fail("invalid bit length repeat");
        value = lengths[i - 1];
        repeat = 3 + in_.bits(2);
      } else if (sym == 17) {
        repeat = 3 + in_.bits(3);
      } else {
        repeat = 11 + in_.bits(7);
      }
      if (i + repeat > total) return host::fail("invalid bit length repeat");
      while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[256] == 0) return host::fail("invalid code -- missing end-of-block");
    Huffman literals, distances;
    if (!literals.build(lengths.data(), static_cast<int>(literal_count), false))
      return host::fail("invalid literal/lengths set");
    if (!distances.build(lengths.data() + literal_count, static_cast<int>(distance_count), false))
      return host::fail("invalid distances set");
    return codes(literals, distances);
  }

  host::Result<void> codes(const Huffman& literals, const Huffman& distances) {
    std::uint8_t* window = window_.get();
    for (;;) {
      if (pos_ >= kHistory + kChunk) {
        if (!make_room()) return refused();
        window = window_.get();
      }
      in_.refill();
      if (in_.overrun()) return truncated();
      int sym = decode(literals);
      if (sym < 256) {
        if (sym < 0) return host::fail("invalid literal/length code");
        window[pos_++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      if (sym == 256) return {};
      sym -= 257;
      if (sym >= 29) return host::fail("invalid literal/length code");
      std::size_t length;
      if (deflate64_ && sym == 28) length = 3 + in_.bits(16);
      else length = kLengthBase[static_cast<std::size_t>(sym)] + in_.bits(kLengthExtra[static_cast<std::size_t>(sym)]);

      // The literal/length code and its extra bits may have used 15 + 16 = 31 bits, so the
      // distance code (up to 15 bits) and its up to 14 extra bits need a new refill.
      in_.refill();
      int dsym = decode(distances);
      if (dsym < 0 || dsym >= (deflate64_ ? 32 : 30)) return host::fail("invalid distance code");
      std::size_t distance =
          kDistanceBase[static_cast<std::size_t>(dsym)] + in_.bits(kDistanceExtra[static_cast<std::size_t>(dsym)]);
      if (in_.overrun()) return truncated();
      // A distance may reach any byte decoded so far; make_room always keeps 64 KiB behind pos_,
      // which covers the largest distance.
      if (distance > reachable()) return host::fail("invalid distance too far back");

      std::uint8_t* to = window + pos_;
      const std::uint8_t* from = to - distance;
      pos_ += length;
      if (distance >= 8) {
        // Eight bytes at a time never reads what this copy has yet to write; the window has
        // slack for the overshoot.
        for (std::size_t done = 0; done < length; done += 8) std::memcpy(to + done, from + done, 8);
      } else {
        // An overlapping copy repeats a pattern byte by byte: from "ab", a distance of 2 and a
        // length of 5 add "ababa".
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
      }
    }
  }

  bool deflate64_;
  BitReader in_;
  const InflateSink& sink_;
  // Left uninitialised: many small entries each get one, and nothing unwritten is read.
  std::unique_ptr<std::uint8_t[]> window_;
  // pos_ is the write position; the bytes in [flushed_, pos_) are decoded but not yet given to the
  // sink.
  std::size_t pos_ = 0;
  std::size_t flushed_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

host::Result<void> inflate(DeflateFormat format, const InflateSource& source, const InflateSink& sink) {
  return Inflater(format, source, sink).run();
}

host::Result<std::vector<std::uint8_t>> inflate_buffer(DeflateFormat format, std::span<const std::uint8_t> input) {
  // The whole input is the first and only piece; every later call reports the end.
  bool given = false;
  InflateSource source = [&]() -> std::span<const std::uint8_t> {
    if (given) return {};
    given = true;
    return input;
  };
  std::vector<std::uint8_t> out;
  InflateSink sink = [&](std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  };
  auto done = inflate(format, source, sink);
  if (!done) return host::fail(done.error());
  return out;
}

}  // namespace vp_setup

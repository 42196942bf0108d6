#pragma once
// Raw Deflate and Deflate64 ("enhanced deflate", zip method 9) decoding. zlib reads only the
// former; Deflate64 differs in its 64 KiB window, a length code 285 with 16 extra bits and
// the two distance codes 30 and 31. One decoder serves both so that Deflate, which zlib
// checks, vouches for the shared code.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "host/base/result.hh"

namespace vp_setup {

enum class DeflateFormat { Deflate, Deflate64 };

// Hands out the next piece of compressed input; an empty span means there is no more.
using InflateSource = std::function<std::span<const std::uint8_t>()>;
// Receives decoded bytes in order; returning false stops the decoding with a failure.
using InflateSink = std::function<bool(std::span<const std::uint8_t>)>;

// Decodes one stream up to the end of its final block; bytes after it are left unread.
// Fails on malformed or truncated input, or when the sink refuses bytes.
host::Result<void> inflate(DeflateFormat format, const InflateSource& source, const InflateSink& sink);

// The whole stream at once.
host::Result<std::vector<std::uint8_t>> inflate_buffer(DeflateFormat format, std::span<const std::uint8_t> input);

}  // namespace vp_setup

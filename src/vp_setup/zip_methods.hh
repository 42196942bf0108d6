#pragma once
// The zip methods the extractor reads: what libzip decodes itself (stored, Deflate, bzip2) and
// our own decoding of Deflate64, LZMA, XZ and Zstandard from an entry's raw data. Each decoder's
// memory has a fixed bound, whatever the stream's header asks for.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "host/base/result.hh"
#include "host/platform/zip_reader.hh"

namespace vp_setup {

// The size of the decoders' output pieces, and of the buffer an entry's data is read into.
inline constexpr std::size_t kDecodeBufferSize = 256 * 1024;

// Receives decoded bytes in order; returning false stops the decoding with a failure.
using DecodedSink = std::function<bool(std::span<const std::uint8_t>)>;

// Whether entries of the zip method `method` can be read.
bool can_decode(std::uint16_t method);

// Whether `method` is decoded by libzip, so that its entry is opened decoded, not raw.
bool decoded_by_libzip(std::uint16_t method);

// Decodes one entry of `method` whose decoded size the directory gives as `size`, from `in`
// (opened raw unless decoded_by_libzip), into `sink`. The failure names what went wrong.
host::Result<void> decode_entry(std::uint16_t method, std::uint64_t size, host::platform::ZipEntryStream& in,
                                const DecodedSink& sink);

}  // namespace vp_setup

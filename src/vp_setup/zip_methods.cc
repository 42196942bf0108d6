#include "src/vp_setup/zip_methods.hh"

#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/vp_setup/deflate64.hh"

namespace vp_setup {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Sink = DecodedSink;
using host::platform::ZipEntryStream;
using host::platform::ZipReader;
constexpr std::size_t kBufferSize = kDecodeBufferSize;

// Decoders size their window from the stream's own header, so a few hostile bytes could ask
// for gigabytes. The bound is fixed, whatever the archive declares: 128 MiB is twice what the
// strongest presets of 7-Zip and xz use, and the largest window zstd writes without --long.
constexpr std::uint64_t kMaxWindowBytes = std::uint64_t{128} << 20;
constexpr int kMaxZstdWindowLog = 27;  // 2^27 = kMaxWindowBytes
// XZ counts its whole decoder, a little more than the window.
constexpr std::uint64_t kXzMemoryLimit = kMaxWindowBytes + (std::uint64_t{8} << 20);

constexpr std::size_t kLzmaPropertiesSize = 5;  // lc/lp/pb byte and the dictionary size

constexpr std::uint16_t kMethodDeflate64 = 9;
constexpr std::uint16_t kMethodLzma = 14;
constexpr std::uint16_t kMethodZstd = 93;
constexpr std::uint16_t kMethodXz = 95;

host::Failure refused() { return host::fail("output refused"); }

host::Result<void> copy_decoded(ZipEntryStream& in, const Sink& sink) {
  for (Bytes piece = in.next(); !piece.empty(); piece = in.next())
    if (!sink(piece)) return refused();
  if (!in.error().empty()) return host::fail(in.error());
  return {};
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

std::string lzma_text(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "the XZ stream needs more than the allowed " + mebibytes(kXzMemoryLimit) + " of memory";
    case LZMA_FORMAT_ERROR: return "not an XZ stream";
    case LZMA_OPTIONS_ERROR: return "unsupported LZMA options";
    case LZMA_DATA_ERROR: return "corrupt LZMA data";
    case LZMA_BUF_ERROR: return "compressed data ends early";
    default: return "LZMA error " + std::to_string(static_cast<int>(code));
  }
}

struct LzmaEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

host::Result<void> run_lzma(lzma_stream& stream, Bytes piece, ZipEntryStream& in, const Sink& sink) {
  std::vector<std::uint8_t> out(kBufferSize);
  bool input_done = false;
  for (;;) {
    if (piece.empty() && !input_done) {
      piece = in.next();
      input_done = piece.empty();
    }
    stream.next_in = piece.data();
    stream.avail_in = piece.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret code = lzma_code(&stream, input_done ? LZMA_FINISH : LZMA_RUN);
    piece = piece.subspan(piece.size() - stream.avail_in);
    std::size_t produced = out.size() - stream.avail_out;
    if (produced > 0 && !sink(Bytes(out.data(), produced))) return refused();
    if (code == LZMA_STREAM_END) return {};
    if (code != LZMA_OK) return host::fail(in.error().empty() ? lzma_text(code) : in.error());
  }
}

// Every stream of the entry, with or without padding between: xz-utils and 7-Zip read them so.
host::Result<void> decode_xz(ZipEntryStream& in, const Sink& sink) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_ret code = lzma_stream_decoder(&stream, kXzMemoryLimit, LZMA_CONCATENATED); code != LZMA_OK)
    return host::fail(lzma_text(code));
  std::unique_ptr<lzma_stream, LzmaEnd> end(&stream);
  return run_lzma(stream, {}, in, sink);
}

// Zip's LZMA entries: 2 version bytes, a 2-byte properties size, the properties, then a raw
// LZMA1 stream with or without an end marker; the size comes from the directory.
host::Result<void> decode_lzma(ZipEntryStream& in, const Sink& sink, std::uint64_t size) {
  Bytes piece;
  auto take = [&](std::uint8_t* to, std::size_t n) {
    while (n > 0) {
      while (piece.empty()) {
        piece = in.next();
        if (piece.empty()) return false;
      }
      std::size_t step = std::min(n, piece.size());
      std::memcpy(to, piece.data(), step);
      piece = piece.subspan(step);
      to += step;
      n -= step;
    }
    return true;
  };
  std::uint8_t header[4 + kLzmaPropertiesSize];
  if (!take(header, 4)) return host::fail(in.error().empty() ? "LZMA header ends early" : in.error());
  if ((header[2] | (header[3] << 8)) != kLzmaPropertiesSize) return host::fail("unsupported LZMA properties size");
  if (!take(header + 4, kLzmaPropertiesSize))
    return host::fail(in.error().empty() ? "LZMA header ends early" : in.error());

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, header + 4, kLzmaPropertiesSize) != LZMA_OK)
    return host::fail("invalid LZMA properties");
  std::unique_ptr<void, decltype(&std::free)> owned(filters[0].options, &std::free);
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<std::uint32_t>(size);
  options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
  // No match reaches further back than the entry is long, so a larger dictionary than
  // that is never used and need not be allocated.
  std::uint64_t useful = std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN);
  if (options->dict_size > useful) options->dict_size = static_cast<std::uint32_t>(useful);
  // The declared size can lie as much as the header: the window has a fixed bound too.
  if (options->dict_size > kMaxWindowBytes)
    return host::fail("the LZMA dictionary of " + mebibytes(options->dict_size) + " is larger than the allowed " +
                      mebibytes(kMaxWindowBytes));

  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_ret code = lzma_raw_decoder(&stream, filters); code != LZMA_OK) return host::fail(lzma_text(code));
  std::unique_ptr<lzma_stream, LzmaEnd> end(&stream);
  return run_lzma(stream, piece, in, sink);
}

host::Result<void> decode_zstd(ZipEntryStream& in, const Sink& sink) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return host::fail("out of memory");
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kMaxZstdWindowLog);
  std::vector<std::uint8_t> out(kBufferSize);
  Bytes piece;
  std::size_t pending = 1;  // 0 once a frame is complete and flushed
  bool more_to_flush = false;
  for (;;) {
    // More input is needed unless the last call may have left decoded bytes behind. A frame
    // that ended as the output filled has none: a call without input would begin the next
    // frame and take its header hint for a cut.
    if (piece.empty() && !more_to_flush) {
      piece = in.next();
      if (piece.empty()) break;
    }
    ZSTD_inBuffer input{piece.data(), piece.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    std::size_t code = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
      return host::fail("the Zstandard window is larger than the allowed " + mebibytes(kMaxWindowBytes));
    if (ZSTD_isError(code)) return host::fail(std::string("corrupt Zstandard data: ") + ZSTD_getErrorName(code));
    piece = piece.subspan(input.pos);
    if (output.pos > 0 && !sink(Bytes(out.data(), output.pos))) return refused();
    pending = code;
    more_to_flush = output.pos == output.size && code != 0;
  }
  if (!in.error().empty()) return host::fail(in.error());
  if (pending != 0) return host::fail("compressed data ends early");
  return {};
}

host::Result<void> decode_deflate64(ZipEntryStream& in, const Sink& sink) {
  auto decoded = inflate(
      DeflateFormat::Deflate64, [&] { return in.next(); }, sink);
  if (!decoded && !in.error().empty()) return host::fail(in.error());
  return decoded;
}

}  // namespace

bool decoded_by_libzip(std::uint16_t method) { return ZipReader::decodes(method); }

bool can_decode(std::uint16_t method) {
  return decoded_by_libzip(method) || method == kMethodDeflate64 || method == kMethodLzma || method == kMethodXz ||
         method == kMethodZstd;
}

host::Result<void> decode_entry(std::uint16_t method, std::uint64_t size, ZipEntryStream& in, const Sink& sink) {
  if (decoded_by_libzip(method)) return copy_decoded(in, sink);
  switch (method) {
    case kMethodDeflate64: return decode_deflate64(in, sink);
    case kMethodLzma: return decode_lzma(in, sink, size);
    case kMethodXz: return decode_xz(in, sink);
    case kMethodZstd: return decode_zstd(in, sink);
    default: return host::fail("unsupported compression method " + std::to_string(method));
  }
}

}  // namespace vp_setup

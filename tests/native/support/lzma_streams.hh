#pragma once
// LZMA data as a zip entry stores it and XZ streams, from liblzma. Free of GoogleTest, so that
// the fuzz seed maker uses it too.
#include <lzma.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host::testing {

// A zip entry's LZMA data (version 16.2, five bytes of properties, the stream without an end
// marker) at `preset`, with a dictionary of `dictionary` bytes when that is not 0.
inline std::string zip_lzma(std::string_view data, std::uint32_t preset, std::uint32_t dictionary = 0) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, preset)) throw std::runtime_error("no LZMA preset " + std::to_string(preset));
  if (dictionary != 0) options.dict_size = dictionary;
  options.ext_flags = 0;
  std::uint8_t properties[5];
  lzma_filter plain = {LZMA_FILTER_LZMA1, &options};
  if (lzma_properties_encode(&plain, properties) != LZMA_OK) throw std::runtime_error("cannot encode LZMA properties");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("cannot start the LZMA encoder");
  std::string out(data.size() * 2 + 65536, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  const lzma_ret done = lzma_code(&s, LZMA_FINISH);
  out.resize(s.total_out);
  lzma_end(&s);
  if (done != LZMA_STREAM_END) throw std::runtime_error("the LZMA encoder did not finish");
  return std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(properties), 5) + out;
}

// An XZ stream of `data` at `preset`, checked with `check`.
inline std::string xz(std::string_view data, std::uint32_t preset, lzma_check check) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t used = 0;
  if (lzma_easy_buffer_encode(preset, check, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                              reinterpret_cast<std::uint8_t*>(out.data()), &used, out.size()) != LZMA_OK)
    throw std::runtime_error("the XZ encoder failed");
  out.resize(used);
  return out;
}

}  // namespace host::testing

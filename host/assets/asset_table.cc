/*
 * Answers the web view's requests from Brotli-compressed embedded files. serve_asset normalizes
 * the request path and tries up to four keys through AssetTable::get, which decompresses each hit
 * anew. It runs HTML through utf8_lossy and picks a content type with mime_type_for, which tests
 * the bytes' signature before the extension. percent_decode_lossy pairs the shared percent decoder
 * with the same UTF-8 repair.
 */
#include "host/assets/asset_table.hh"

#include <brotli/decode.h>

#include <array>
#include <vector>

#include "host/assets/percent_decoding.hh"
#include "host/base/ascii.hh"

namespace host {

std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // With the size known, the code uses one exact buffer and a one-shot decode; any other decoded
  // length counts as failure.
  if (it->second.original_size != 0) {
    std::string out(it->second.original_size, '\0');
    std::size_t out_size = out.size();
    if (BrotliDecoderDecompress(it->second.size, it->second.data, &out_size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != out.size())
      return std::nullopt;
    return out;
  }
  // With the size unknown, the code streams through a 64 KiB buffer and appends each filled chunk.
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer;
  const std::uint8_t* next_in = it->second.data;
  std::size_t available_in = it->second.size;
  BrotliDecoderResult result;
  // Loops while the decoder wants more room; since all input is given at once, truncated data ends
  // in NEEDS_MORE_INPUT and yields nullopt.
  do {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

// A broken sequence's valid prefix becomes a single U+FFFD. For example, E2 82 41 gives U+FFFD
// then "A", and a truncated F0 9F at the end gives one U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  static const std::string replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < bytes.size()) {
    unsigned char lead = byte(i);
    std::size_t length = 0;
    // low and high bound only the first continuation byte; E0, ED, F0 and F4 narrow it to shut out
    // overlong forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Bytes that cannot lead a sequence (0x80-0xC1, 0xF5-0xFF) become one U+FFFD each.
    if (length == 0) {
      out += replacement;
      ++i;
      continue;
    }
    // Replace the longest valid prefix of a broken sequence once, as UTF-8 decoders do.
    std::size_t good = 1;
    bool complete = true;
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= bytes.size()) {
        complete = false;
        break;
      }
      unsigned char next = byte(i + k);
      unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (next < lo || next > hi) {
        complete = false;
        break;
      }
      ++good;
    }
    if (complete) out.append(bytes.substr(i, length));
    else out += replacement;
    i += complete ? length : good;
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  // Keep leaves a stray "%" as it is, and decoded bytes that are not UTF-8, such as "%FF", become
  // U+FFFD.
  return utf8_lossy(*percent_decode(text, MalformedEscape::Keep));
}

namespace {

std::optional<std::string> mime_by_signature(std::string_view bytes) {
  static constexpr std::string_view png = "\x89PNG\r\n\x1A\n";
  if (bytes.substr(0, png.size()) == png) return "image/png";
  if (bytes.substr(0, 4) == "wOFF" || bytes.substr(0, 4) == "wOF2") return "application/font-woff";
  // Whitespace is skipped only before the markup openers; PNG and WOFF must start at byte 0.
  std::size_t start = 0;
  while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\n' ||
                                  bytes[start] == '\r' || bytes[start] == '\f'))
    ++start;
  std::string_view text = bytes.substr(start);
  static constexpr std::array<std::string_view, 17> openers = {
      "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
      "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};
  // The openers match in any letter case; the longest is 14 bytes.
  const std::string head = host::ascii_lower(text.substr(0, 16));
  for (auto opener : openers) {
    // The opener must be followed by a space or '>', so "<p>" and "<a href" match while "<abbr>"
    // and "<pre>" do not; the size test keeps the index in range.
    if (std::string_view(head).starts_with(opener) && text.size() > opener.size() &&
        (text[opener.size()] == ' ' || text[opener.size()] == '>'))
      return "text/html";
  }
  return std::nullopt;
}

std::string mime_by_extension(std::string_view path) {
  auto dot = path.rfind('.');
  // The extension is what follows the last dot, so "app.min.js" gives "js"; with no dot the whole
  // path is compared, matches nothing and falls to text/html.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Mapping {
    std::string_view ext, type;
  };
  static constexpr std::array<Mapping, 17> map = {{{"css", "text/css"},
                                                   {"less", "text/css"},
                                                   {"sass", "text/css"},
                                                   {"styl", "text/css"},
                                                   {"csv", "text/csv"},
                                                   {"html", "text/html"},
                                                   {"ico", "image/vnd.microsoft.icon"},
                                                   {"js", "text/javascript"},
                                                   {"mjs", "text/javascript"},
                                                   {"json", "application/json"},
                                                   {"jsonld", "application/ld+json"},
                                                   {"mp4", "video/mp4"},
                                                   {"bin", "application/octet-stream"},
                                                   {"rtf", "application/rtf"},
                                                   {"svg", "image/svg+xml"},
                                                   {"txt", "text/plain"},
                                                   {"", "text/html"}}};
  for (const auto& mapping : map)
    if (!mapping.ext.empty() && mapping.ext == ext) return std::string(mapping.type);
  return "text/html";
}

}  // namespace

std::string mime_type_for(std::string_view asset_path, std::string_view bytes) {
  // SVG paths skip the signature test, so an SVG that opens with "<!-- " is not taken for HTML.
  if (!asset_path.ends_with(".svg")) {
    if (auto by_signature = mime_by_signature(bytes); by_signature && *by_signature != "text/plain")
      return *by_signature;
  }
  return mime_by_extension(asset_path);
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       const AssetDebugLog& debug) {
  // "/docs/" becomes "/docs", and "/" becomes empty and serves index.html.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(request_path);
  // Drops the leading "/", which the lookup keys add back.
  std::string asset_path = decoded.empty() ? "index.html" : decoded.substr(1);

  auto note = [&](const std::string& line) {
    if (debug) debug(line);
  };
  std::string key = "/" + asset_path;
  // Tries "/docs", "/docs.html", "/docs/index.html", then "/index.html", logging each miss through
  // the optional debug callback.
  std::optional<std::string> bytes = table.get(key);
  if (!bytes) {
    note("Asset `" + asset_path + "` not found; fallback to " + asset_path + ".html");
    key = "/" + asset_path + ".html";
    bytes = table.get(key);
  }
  if (!bytes) {
    note("Asset `" + asset_path + "` not found; fallback to " + asset_path + "/index.html");
    key = "/" + asset_path + "/index.html";
    bytes = table.get(key);
  }
  if (!bytes) {
    note("Asset `" + asset_path + "` not found; fallback to index.html");
    key = "/index.html";
    bytes = table.get(key);
  }
  if (!bytes) return std::nullopt;

  ServedAsset served;
  served.key = key;
  // HTML goes out as text, unchanged: no policy header, nothing injected.
  served.bytes = key.ends_with(".html") ? utf8_lossy(*bytes) : std::move(*bytes);
  // The type comes from the requested path, not the answering key: "/docs" served from
  // "/index.html" matches no extension and gets text/html unless its bytes show a signature.
  served.mime_type = mime_type_for(asset_path, served.bytes);
  return served;
}

}  // namespace host

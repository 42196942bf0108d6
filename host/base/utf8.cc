/*
 * Checks and repairs UTF-8 through one decoder. lead_of classifies a lead byte,
 * utf8_sequence_length checks one sequence, and is_utf8 and valid_utf8 walk the text with it.
 */
#include "host/base/utf8.hh"

namespace host {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes a lead byte announces and the range its first continuation byte must fall in; the
// narrow ranges are what shuts out overlong forms, surrogates and values above U+10FFFF.
struct Lead {
  std::size_t length;
  unsigned char second_min, second_max;
};

// Bytes 0x80-0xC1 and 0xF5-0xFF start nothing; after 0xE0 the second byte must be at least 0xA0,
// so the overlong E0 80 80 is refused.
Lead lead_of(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xc2 && c <= 0xdf) return {2, 0x80, 0xbf};
  if (c == 0xe0) return {3, 0xa0, 0xbf};
  if (c == 0xed) return {3, 0x80, 0x9f};
  if (c >= 0xe1 && c <= 0xef) return {3, 0x80, 0xbf};
  if (c == 0xf0) return {4, 0x90, 0xbf};
  if (c >= 0xf1 && c <= 0xf3) return {4, 0x80, 0xbf};
  if (c == 0xf4) return {4, 0x80, 0x8f};
  return {0, 0, 0};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const Lead lead = lead_of(static_cast<unsigned char>(text[at]));
  // A sequence cut off by the end of the text, like a lone E2 at the end, counts as none.
  if (lead.length == 0 || text.size() - at < lead.length) return 0;
  for (std::size_t k = 1; k < lead.length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    const unsigned char low = k == 1 ? lead.second_min : 0x80, high = k == 1 ? lead.second_max : 0xbf;
    if (next < low || next > high) return 0;
  }
  return lead.length;
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // NUL is replaced here although is_utf8 accepts it. Other bad bytes are replaced one at a
    // time, so E2 82 41 becomes two U+FFFD and then "A".
    const std::size_t length = text[at] == '\0' ? 0 : utf8_sequence_length(text, at);
    if (length == 0) {
      out += kReplacement;
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

}  // namespace host

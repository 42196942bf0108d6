#pragma once
// Well-formed UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
// One decoder serves both the strict check and the repair of text we send out.
#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// How many bytes the well-formed sequence starting at `at` takes (1 to 4); 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// True when all of `text` is well-formed UTF-8; NUL bytes are allowed.
bool is_utf8(std::string_view text);

// `text` with each byte that starts no well-formed sequence, and each NUL byte, replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace host

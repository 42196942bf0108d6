#pragma once
// Percent-decoding ("%2F" and the like): request paths of the local origin and the file service's path header.
#include <optional>
#include <string>
#include <string_view>

namespace host {

// What a "%" that is not followed by two hexadecimal digits does.
enum class MalformedEscape {
  Refuse,  // the text is refused: nothing is guessed
  Keep,    // the "%" stays as it is
};

// The bytes of `text` with every "%XX" replaced by the byte it stands for; nullopt when a
// malformed escape is refused.
std::optional<std::string> percent_decode(std::string_view text, MalformedEscape malformed);

}  // namespace host

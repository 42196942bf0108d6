#pragma once
// Letter case by ASCII alone. Header names, schemes and markup openers are ASCII by definition,
// and std::tolower follows the process's locale, which GTK sets from the environment.
#include <string>
#include <string_view>

namespace host {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes outside A-Z, UTF-8 included, stay as they are.
inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

}  // namespace host

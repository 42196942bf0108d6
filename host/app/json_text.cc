/*
 * Guards parsing by scanning the raw text for its bracket depth before nlohmann::json ever reads
 * it, so a deeply nested document is refused before the library's reader sees it. The two parsers
 * differ only in their failure text. One says just "invalid JSON", and the other appends the
 * library's message without its exception tag. json_text writes non-ASCII characters as UTF-8 and
 * replaces invalid bytes.
 */
#include "host/app/json_text.hh"

namespace host {

namespace {

// Deepest nesting of arrays and objects in `text`, stopping as soon as `limit` is passed.
// Brackets inside strings do not count.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Depth only climbs here, so deepest is updated and compared only on a new maximum, and the
      // scan stops at limit + 1. Example: with limit 1, "[[1]]" returns 2 at its second bracket.
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<void> check_depth(std::string_view text, std::size_t max_depth) {
  if (nesting_depth(text, max_depth) > max_depth)
    return fail("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  return {};
}

// The reader's message without its "[json.exception.parse_error.101] " tag, which names the
// library's exception, not the text's fault.
std::string reader_description(const nlohmann::json::parse_error& error) {
  std::string_view message = error.what();
  if (message.starts_with("[json.exception.")) {
    auto end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

}  // namespace

Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth) {
  if (auto shallow = check_depth(text, max_depth); !shallow) return fail(shallow.error());
  // With exceptions turned off, bad text yields a discarded value instead of a throw.
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return fail("invalid JSON");
  return value;
}

Result<nlohmann::json> parse_bounded_json_with_reason(std::string_view text, std::size_t max_depth) {
  if (auto shallow = check_depth(text, max_depth); !shallow) return fail(shallow.error());
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    return fail("invalid JSON: " + reader_description(error));
  }
}

std::string json_text(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace host

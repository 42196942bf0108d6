#pragma once
// JSON that crosses a trust boundary: text from outside is parsed with a bounded depth, and
// every value we send out is written as valid UTF-8 whatever bytes its strings hold.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/base/result.hh"
#include "host/base/utf8.hh"

namespace host {

// Far above anything the launcher's own documents nest, far below what exhausts a stack when
// a value is copied or destroyed recursively.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses `text`; refuses invalid JSON and values nested deeper than `max_depth`, naming why.
Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The same for a document from a server, where whoever reads the failure must find the fault:
// "invalid JSON" is followed by the reader's description ("invalid JSON: parse error at line 1,
// column 2: ...").
Result<nlohmann::json> parse_bounded_json_with_reason(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Compact (or, with `indent` >= 0, pretty) text of `value`; invalid UTF-8 becomes U+FFFD.
std::string json_text(const nlohmann::json& value, int indent = -1);

}  // namespace host

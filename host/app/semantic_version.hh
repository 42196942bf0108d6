#pragma once
// Semantic versions (major.minor.patch[-pre][+build]) and their order.
#include <cstdint>
#include <string>
#include <string_view>

#include "host/base/result.hh"

namespace host {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // dot-separated identifiers, empty when none
  std::string build;        // dot-separated identifiers, empty when none
};

// Strict semantic version text; no leading "v", no surrounding spaces.
host::Result<SemanticVersion> parse_semantic_version(std::string_view text);
std::string to_string(const SemanticVersion& version);

// Negative, zero or positive. A pre-release is lower than the same version without one;
// build metadata breaks remaining ties (none is lower than some).
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace host

#pragma once
// The update endpoint's address and the release document it answers with.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/app/semantic_version.hh"
#include "host/base/result.hh"

namespace host::updater {

// The running program's platform.
inline constexpr const char* kTarget = "windows";
inline constexpr const char* kArch = "x86_64";
std::string default_platform_key();  // "windows-" + architecture

// The version's text with control characters and "+" percent-encoded.
std::string encode_version(std::string_view version_text);

// Fills the placeholders ("%7B%7Bname%7D%7D" forms first, then "{{name}}").
std::string expand_endpoint(std::string endpoint, std::string_view version_text, std::string_view target = kTarget,
                            std::string_view arch = kArch);

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseDocument {
  SemanticVersion version;
  std::string version_text;  // after the leading "v"s were removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as the server wrote it
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;        // used only without `platforms`
  std::optional<std::string> signature;  // used only without `platforms`
};

// Reads a parsed body as a release document, with the refusal texts of the exchange.
host::Result<ReleaseDocument> read_release_document(const nlohmann::json& body);

// The download address and signature for `platform_key`.
host::Result<PlatformEntry> select_download(const ReleaseDocument& release, const std::string& platform_key);

// Ok when `text` is a date and time in RFC 3339 form; otherwise the reason.
host::Result<void> check_rfc3339(std::string_view text);

}  // namespace host::updater

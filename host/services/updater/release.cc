/*
 * Fills the placeholders of the update endpoint's address, reads the JSON body the endpoint
 * answers with into a ReleaseDocument, and picks the download for one platform key.
 * read_release_document checks one field at a time and stops at the first bad one, with a message
 * that names it. optional_text treats an absent field and a null field the same way, and
 * check_rfc3339 validates `pub_date`. A body with a non-null `platforms` map yields per-platform
 * entries, and its top-level `url` and `signature` are never read; otherwise both top-level fields
 * are required. select_download depends on that split.
 */
#include "host/services/updater/release.hh"

#include "host/platform/http_client.hh"

namespace host::updater {
namespace {

using Json = nlohmann::json;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a replacement that contains `from` is not
  // scanned again: replacing "a" with "aa" in "a" gives "aa" and then stops.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Names a JSON value's kind for error messages; signed and unsigned integers both read as "an
// integer".
const char* json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "an unknown value";
  }
}

// Builds the common message naming the field, the kind found and the kind wanted.
std::string invalid_type(const char* field, const Json& value, const char* expected) {
  return std::string("invalid type for `") + field + "`: " + json_kind(value) + ", expected " + expected;
}

// An optional text field: absent and null both mean "not set".
host::Result<std::optional<std::string>> optional_text(const Json& object, const char* field) {
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return host::fail(invalid_type(field, *it, "a string"));
  return std::optional<std::string>{it->get<std::string>()};
}

// Reads exactly `count` decimal digits from position `at` into `out`. For "12ab", at 0 with count
// 2 gives 12. It returns false when the text is too short or a character is not a digit, and `out`
// may then hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Uses the Gregorian leap rule: divisible by 4 but not by 100, or divisible by 400. `month` must
// be 1..12, which check_rfc3339 verifies before calling.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// Joins kTarget and kArch with a dash, giving "windows-x86_64".
std::string default_platform_key() { return std::string(kTarget) + "-" + kArch; }

std::string encode_version(std::string_view version_text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : version_text) {
    auto c = static_cast<unsigned char>(ch);
    // Only bytes 0x00–0x1F, 0x7F and '+' become %XX with uppercase hex; every other byte,
    // including those above 0x7F, is copied as is. For example "1.0.0+b" becomes "1.0.0%2Bb",
    // because '+' is 0x2B and its nibbles index hex to '2' and 'B'.
    if (c <= 0x1F || c == 0x7F || c == '+') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string expand_endpoint(std::string endpoint, std::string_view version_text, std::string_view target,
                            std::string_view arch) {
  // The version is encoded once and used for both spellings; target and arch are inserted
  // unencoded.
  const std::string version = encode_version(version_text);
  // Both spellings of each placeholder are filled, so an address whose braces were percent-encoded
  // expands like one with literal braces.
  replace_all(endpoint, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(endpoint, "%7B%7Btarget%7D%7D", target);
  replace_all(endpoint, "%7B%7Barch%7D%7D", arch);
  replace_all(endpoint, "{{current_version}}", version);
  replace_all(endpoint, "{{target}}", target);
  replace_all(endpoint, "{{arch}}", arch);
  return endpoint;
}

// Checks a fixed layout: the date in positions 0–9, 'T' at 10, the time in 11–18, an optional
// fraction, then the offset. The range of each value is checked only after its digits and
// separators have been read.
host::Result<void> check_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second, off_h = 0, off_m = 0;
  // digits() checks the bounds itself, and the size test comes before s[4] is read.
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-') return host::fail("invalid year, expected YYYY-");
  if (!digits(s, 5, 2, month) || s.size() < 8 || s[7] != '-') return host::fail("invalid month, expected MM-");
  if (month < 1 || month > 12) return host::fail("the month is out of range");
  if (!digits(s, 8, 2, day)) return host::fail("invalid day, expected DD");
  // The day limit depends on the year, so the 29th of February passes only in leap years.
  if (day < 1 || day > days_in_month(year, month)) return host::fail("the day is out of range");
  // A lowercase 't' is accepted as the separator.
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return host::fail("expected 'T' between date and time");
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':') return host::fail("invalid hour, expected HH:");
  if (!digits(s, 14, 2, minute) || s.size() < 17 || s[16] != ':') return host::fail("invalid minute, expected MM:");
  if (!digits(s, 17, 2, second)) return host::fail("invalid second, expected SS");
  if (hour > 23) return host::fail("the hour is out of range");
  if (minute > 59) return host::fail("the minute is out of range");
  // A second of 60 passes only when the minute is 59; the hour is not checked for this.
  if (second > 60 || (second == 60 && minute != 59)) return host::fail("the second is out of range");
  std::size_t at = 19;
  // A fraction may have any number of digits but needs at least one.
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    if (at == start) return host::fail("expected digits after the decimal point of the seconds");
  }
  if (at >= s.size()) return host::fail("missing the offset from UTC");
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    // The offset must be exactly a sign, two digits, ':' and two digits; the size test guards s[at
    // + 3].
    if (!digits(s, at + 1, 2, off_h) || s.size() < at + 4 || s[at + 3] != ':' || !digits(s, at + 4, 2, off_m))
      return host::fail("invalid offset from UTC, expected +HH:MM or -HH:MM");
    if (off_h > 23 || off_m > 59) return host::fail("the offset from UTC is out of range");
    at += 6;
  } else {
    return host::fail("invalid offset from UTC, expected Z, +HH:MM or -HH:MM");
  }
  // Nothing may follow the offset.
  if (at != s.size()) return host::fail("unexpected trailing characters");
  return {};
}

host::Result<ReleaseDocument> read_release_document(const Json& body) {
  if (!body.is_object())
    return host::fail(std::string("invalid type: ") + json_kind(body) + ", expected a release document (a map)");
  ReleaseDocument release;

  // "name" is read only when the key "version" is absent. A "version" key holding null still gives
  // "missing field `version`".
  const char* version_field = body.contains("version") ? "version" : "name";
  auto version = optional_text(body, version_field);
  if (!version) return host::fail(version.error());
  if (!version->has_value()) return host::fail("missing field `version`");
  std::string text = **version;
  // Strips every leading 'v', so "vv1.2.0" becomes "1.2.0". A text made only of v's becomes empty
  // and is then refused by parse_semantic_version.
  const auto first = text.find_first_not_of('v');
  text.erase(0, first == std::string::npos ? text.size() : first);
  auto parsed = parse_semantic_version(text);
  if (!parsed) return host::fail(std::string("invalid value for `") + version_field + "`: " + parsed.error());
  release.version = *parsed;
  release.version_text = text;

  auto notes = optional_text(body, "notes");
  if (!notes) return host::fail(notes.error());
  release.notes = *notes;

  auto pub_date = optional_text(body, "pub_date");
  if (!pub_date) return host::fail(pub_date.error());
  // A valid `pub_date` is stored exactly as the server wrote it.
  if (pub_date->has_value()) {
    if (auto ok = check_rfc3339(**pub_date); !ok) return host::fail("invalid value for `pub_date`: " + ok.error());
    release.pub_date = *pub_date;
  }

  auto platforms = body.find("platforms");
  // A null `platforms` is treated as absent, which falls through to the single-download form.
  if (platforms != body.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return host::fail(invalid_type("platforms", *platforms, "a map"));
    std::map<std::string, PlatformEntry> entries;
    // Each entry needs a string `url` whose scheme url_scheme accepts and a string `signature`.
    // The first bad entry refuses the whole document.
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) return host::fail(invalid_type("platforms", value, "a platform entry (a map)"));
      auto url = optional_text(value, "url");
      if (!url) return host::fail(url.error());
      if (!url->has_value()) return host::fail("missing field `url` in the platform `" + key + "`");
      if (auto scheme = host::platform::url_scheme(**url); !scheme)
        return host::fail("invalid value for `url`: " + scheme.error());
      auto signature = optional_text(value, "signature");
      if (!signature) return host::fail(signature.error());
      if (!signature->has_value()) return host::fail("missing field `signature` in the platform `" + key + "`");
      entries.emplace(key, PlatformEntry{**url, **signature});
    }
    release.platforms = std::move(entries);
    // Returns early, so the top-level `url` and `signature` stay unset in this form.
    return release;
  }

  auto url = optional_text(body, "url");
  if (!url) return host::fail(url.error());
  if (!url->has_value()) return host::fail("the `url` field was not set on the updater response");
  if (auto scheme = host::platform::url_scheme(**url); !scheme)
    return host::fail("invalid value for `url`: " + scheme.error());
  auto signature = optional_text(body, "signature");
  if (!signature) return host::fail(signature.error());
  // Both fields are required here, so a document read this way always has `url` and `signature`
  // set when `platforms` is unset.
  if (!signature->has_value()) return host::fail("the `signature` field was not set on the updater response");
  release.url = *url;
  release.signature = *signature;
  return release;
}

host::Result<PlatformEntry> select_download(const ReleaseDocument& release, const std::string& platform_key) {
  if (release.platforms) {
    // An unknown key is an error, with no fallback to the top-level fields.
    auto it = release.platforms->find(platform_key);
    if (it == release.platforms->end())
      return host::fail("the platform `" + platform_key + "` was not found on the response `platforms` object");
    return it->second;
  }
  // The empty-string defaults apply only to documents built some other way than
  // read_release_document.
  return PlatformEntry{release.url.value_or(""), release.signature.value_or("")};
}

}  // namespace host::updater

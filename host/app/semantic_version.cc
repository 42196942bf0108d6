/*
 * Parses, prints and orders semantic versions. parse_semantic_version splits off build metadata at
 * the first '+', then the pre-release at the first '-' of what remains. It then requires exactly
 * three dot-separated core numbers and checks each identifier list. to_string puts the same text
 * back together. compare_versions orders by the three numbers, then pre-release, then build
 * metadata, and hands identifier lists to compare_identifier_lists.
 */
#include "host/app/semantic_version.hh"

#include <algorithm>
#include <vector>

namespace host {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Always yields at least one part: "a..b" gives "a", "", "b", and "" gives one empty part, which
// the callers turn into errors.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

host::Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
  if (s.empty()) return host::fail(std::string("empty string, expected a ") + what + " version number");
  if (!all_digits(s)) return host::fail(std::string("unexpected character in ") + what + " version number");
  // "0" is accepted but "01" is refused.
  if (s.size() > 1 && s[0] == '0')
    return host::fail(std::string("invalid leading zero in ") + what + " version number");
  std::uint64_t value = 0;
  for (char c : s) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, since value*10+digit exceeds UINT64_MAX exactly when value >
    // (UINT64_MAX - digit)/10. So "18446744073709551615" parses and "18446744073709551616" is
    // refused at its last digit.
    if (value > (UINT64_MAX - digit) / 10)
      return host::fail(std::string("value of ") + what + " version number exceeds u64::MAX");
    value = value * 10 + digit;
  }
  return value;
}

host::Result<void> check_identifiers(std::string_view s, bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  for (auto id : split_dots(s)) {
    if (id.empty()) return host::fail(std::string("empty identifier segment in ") + what);
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      return host::fail(std::string("unexpected character in ") + what);
    // Only pre-release identifiers refuse leading zeros: "rc.01" fails, while build "01" and
    // alphanumeric "0a" pass.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
      return host::fail("invalid leading zero in pre-release identifier");
  }
  return {};
}

// Numeric identifiers compare as numbers (of any length), lower than alphanumeric ones;
// a shorter list that is a prefix of a longer one is lower.
int compare_identifier_lists(std::string_view a, std::string_view b) {
  auto left = split_dots(a), right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    auto x = left[i], y = right[i];
    bool xn = all_digits(x), yn = all_digits(y);
    int order = 0;
    if (xn && yn) {
      // Strips leading zeros; an all-zero "000" becomes empty because npos is clamped to the size.
      auto xs = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      auto ys = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      // A longer stripped digit string is greater, so "10" > "9" at any length without converting
      // to an integer.
      if (xs.size() != ys.size()) order = xs.size() < ys.size() ? -1 : 1;
      else if (int c = xs.compare(ys); c != 0) order = c;
      else if (x.size() != y.size()) order = x.size() < y.size() ? -1 : 1;  // build: "01" after "1"
    } else if (xn != yn) {
      // A numeric identifier is lower than an alphanumeric one: "1" < "alpha".
      order = xn ? -1 : 1;
    } else {
      // Byte-wise comparison, so "Beta" < "alpha" because ASCII uppercase sorts first.
      order = x.compare(y);
    }
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

host::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::string_view rest = text;
  std::string_view build, pre;
  // Splitting at '+' first keeps a '-' inside build metadata, as in "1.0.0+x-y", from being read
  // as a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return host::fail("empty identifier segment in build metadata");
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return host::fail("empty identifier segment in pre-release");
  }
  auto core = split_dots(rest);
  if (core.size() != 3) {
    if (core.size() < 3) return host::fail("unexpected end of input while parsing version numbers");
    return host::fail("unexpected character '.' after patch version number");
  }
  SemanticVersion version;
  auto major = parse_number(core[0], "major");
  if (!major) return host::fail(major.error());
  auto minor = parse_number(core[1], "minor");
  if (!minor) return host::fail(minor.error());
  auto patch = parse_number(core[2], "patch");
  if (!patch) return host::fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (!pre.empty()) {
    if (auto ok = check_identifiers(pre, true); !ok) return host::fail(ok.error());
    version.pre_release = std::string(pre);
  }
  if (!build.empty()) {
    if (auto ok = check_identifiers(build, false); !ok) return host::fail(ok.error());
    version.build = std::string(build);
  }
  return version;
}

std::string to_string(const SemanticVersion& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A pre-release sorts below its release: 1.0.0-alpha < 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (!a.pre_release.empty())
    if (int c = compare_identifier_lists(a.pre_release, b.pre_release)) return c;
  // Here absence sorts lower instead: 1.0.0 < 1.0.0+b.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  if (!a.build.empty()) return compare_identifier_lists(a.build, b.build);
  return 0;
}

}  // namespace host

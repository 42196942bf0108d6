/*
 * Turns a call's JSON arguments into typed values or into refusals, all worded through
 * invalid_args so that each reads "invalid args `KEY` for command `NAME`: <reason>". Lookups go
 * through required_arg or optional_arg, and kind checks take a Json member predicate such as
 * &Json::is_string. Numbers go through integer_within, which the millisecond and base-folder
 * readers both use. Required readers fail on a missing key, while optional and option readers
 * return nullptr or an empty optional for a missing key or a null value and refuse any other wrong
 * kind.
 */
#include "host/app/arguments.hh"

#include <limits>

#include "host/app/invoke.hh"

namespace host {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // Signed and unsigned integers are each read by their own stored type, so a large unsigned
    // value is never shown as negative.
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      // JSON's own shortest form keeps "1.5" as "1.5" and "2.0" as "2.0".
      return "floating point `" + value.dump() + "`";
    }
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array:
    // Binary values are named like arrays, as sequences.
    case Json::value_t::binary: return "sequence";
    case Json::value_t::object: return "map";
    // A discarded value falls through to the "unknown" at the end.
    case Json::value_t::discarded: break;
  }
  return "unknown";
}

std::string invalid_type(const Json& value, const std::string& wanted) {
  return "invalid type: " + describe_json_value(value) + ", expected " + wanted;
}

host::Result<const Json*> required_arg(const Json& args, const std::string& command, const std::string& key) {
  // find is called only on an object. For any other args (an array, null, a number) the key counts
  // as missing, so the refusal is the same missing-key text.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return host::fail(invalid_args(key, command, "command " + command + " missing required key " + key));
  // The pointer refers into `args`, so it is valid only while `args` lives unchanged.
  return &*it;
}

host::Result<const Json*> required_arg(const Invoke& call, const std::string& key) {
  return required_arg(call.args, call.command, key);
}

const Json& optional_arg(const Invoke& call, const std::string& key) {
  // One shared null is returned by reference for every absent key, so callers can test is_null()
  // without a Result. It is never written.
  static const Json absent;
  if (!call.args.is_object()) return absent;
  auto it = call.args.find(key);
  return it == call.args.end() ? absent : *it;
}

host::Result<const Json*> required_arg(const Invoke& call, const std::string& key,
                                       bool (Json::*is_kind)() const noexcept, const std::string& wanted) {
  auto value = required_arg(call, key);
  // A failed lookup is passed on as it is; only a present value is checked. Example: string_arg on
  // {"path": 3} gives "invalid args `path` for command `NAME`: invalid type: integer `3`, expected
  // a string".
  if (value && !((**value).*is_kind)())
    return host::fail(invalid_args(key, call.command, invalid_type(**value, wanted)));
  return value;
}

host::Result<std::string> string_arg(const Invoke& call, const std::string& key) {
  auto value = required_arg(call, key, &Json::is_string, "a string");
  if (!value) return host::fail(value.error());
  return (*value)->get<std::string>();
}

host::Result<bool> bool_arg(const Invoke& call, const std::string& key) {
  auto value = required_arg(call, key, &Json::is_boolean, "a boolean");
  if (!value) return host::fail(value.error());
  return (*value)->get<bool>();
}

host::Result<const Json*> optional_arg(const Invoke& call, const std::string& key,
                                       bool (Json::*is_kind)() const noexcept, const std::string& wanted) {
  const Json& given = optional_arg(call, key);
  // An absent key and an explicit null both yield a successful nullptr, which callers must test
  // before they dereference it.
  if (given.is_null()) return static_cast<const Json*>(nullptr);
  if (!(given.*is_kind)()) return host::fail(invalid_args(key, call.command, invalid_type(given, wanted)));
  return &given;
}

host::Result<std::optional<std::string>> optional_string_arg(const Invoke& call, const std::string& key) {
  auto given = optional_arg(call, key, &Json::is_string, "a string");
  if (!given) return host::fail(given.error());
  if (*given == nullptr) return std::optional<std::string>();
  return std::optional<std::string>((*given)->get<std::string>());
}

host::Result<const Json*> option_of_kind(const Invoke& call, const Json& options, const std::string& key,
                                         bool (Json::*is_kind)() const noexcept, const std::string& wanted) {
  auto it = options.find(key);
  // A missing member and a null member both count as not given, so the caller's default applies.
  if (it == options.end() || it->is_null()) return static_cast<const Json*>(nullptr);
  if (!((*it).*is_kind)())
    return host::fail(invalid_args("options", call.command, key + ": " + invalid_type(*it, wanted)));
  return &*it;
}

host::Result<bool> bool_option(const Invoke& call, const Json& options, const std::string& key, bool fallback) {
  auto given = option_of_kind(call, options, key, &Json::is_boolean, "a boolean");
  if (!given) return host::fail(given.error());
  // Example: {"recursive": null} with fallback true gives true, while {"recursive": false} gives
  // false.
  return *given == nullptr ? fallback : (*given)->get<bool>();
}

host::Result<std::optional<std::chrono::milliseconds>> optional_milliseconds_arg(const Invoke& call,
                                                                                 const std::string& key,
                                                                                 const std::string& wanted) {
  const Json& given = optional_arg(call, key);
  if (given.is_null()) return std::optional<std::chrono::milliseconds>();
  // A non-number is refused by kind, naming `wanted`. A number that is out of range or fractional
  // is refused by integer_within with its own range text.
  if (!given.is_number()) return host::fail(invalid_args(key, call.command, invalid_type(given, wanted)));
  auto milliseconds = integer_within(given, 0, kMaxMilliseconds.count());
  // The unit is appended to integer_within's reason, so -5 gives "invalid value: integer `-5`,
  // expected an integer from 0 to 2147483647 milliseconds".
  if (!milliseconds) return host::fail(invalid_args(key, call.command, milliseconds.error() + " milliseconds"));
  return std::optional<std::chrono::milliseconds>(*milliseconds);
}

namespace {

// `value` as a base folder. `refused` turns the reason a value is no number (or one out of
// int's range, which would wrap onto a folder's number) into the call's refusal; a number the
// host has no folder for is refused with the host's own text.
template <class Refused>
host::Result<BaseDirectory> base_directory_of(const Json& value, const Refused& refused) {
  if (!value.is_number_integer()) return host::fail(refused(invalid_type(value, "a base directory number")));
  // Bounding the number to int before comparing keeps a huge number from matching a folder after
  // the cast to int.
  auto number = integer_within(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!number) return host::fail(refused(number.error()));
  // Only these two enumerators are accepted: 14 maps to AppData and 12 to Temp. Any other int,
  // such as 13, gets the message below, without the invalid args prefix.
  for (BaseDirectory folder : {BaseDirectory::AppData, BaseDirectory::Temp})
    if (*number == static_cast<int>(folder)) return folder;
  return host::fail("base directory " + std::to_string(*number) +
                    " is not supported by this host (only AppData 14 and Temp 12 are)");
}

}  // namespace

host::Result<BaseDirectory> base_directory_arg(const Invoke& call, const std::string& key) {
  auto value = required_arg(call, key);
  if (!value) return host::fail(value.error());
  return base_directory_of(**value, [&](const std::string& reason) { return invalid_args(key, call.command, reason); });
}

host::Result<std::optional<BaseDirectory>> base_directory_option(const Invoke& call, const Json& options,
                                                                 const std::string& key) {
  auto it = options.find(key);
  // A missing or null member leaves the folder unset rather than being refused.
  if (it == options.end() || it->is_null()) return std::optional<BaseDirectory>();
  auto folder = base_directory_of(
      *it, [&](const std::string& reason) { return invalid_args("options", call.command, key + ": " + reason); });
  if (!folder) return host::fail(folder.error());
  return std::optional<BaseDirectory>(*folder);
}

host::Result<std::int64_t> integer_within(const Json& value, std::int64_t min, std::int64_t max) {
  std::string wanted = "an integer from " + std::to_string(min) + " to " + std::to_string(max);
  if (!value.is_number()) return host::fail(invalid_type(value, wanted));
  bool fits = false;
  // Parsed non-negative integers are stored as unsigned, so both stored forms are checked. The
  // unsigned value is compared with max as unsigned before any cast, so a value above INT64_MAX
  // never wraps to a negative number, and a negative max rules out every unsigned value.
  if (value.is_number_unsigned())
    fits = max >= 0 && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(max) &&
           static_cast<std::int64_t>(value.get<std::uint64_t>()) >= min;
  else if (value.is_number_integer()) fits = value.get<std::int64_t>() >= min && value.get<std::int64_t>() <= max;
  // Floating values reach this line with fits false, so 2.0 is refused as "invalid value: floating
  // point `2.0`, expected ..." even though it is whole.
  if (!fits) return host::fail("invalid value: " + describe_json_value(value) + ", expected " + wanted);
  // The cast of an unsigned value is exact, because fits has proved it is at most max.
  return value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>()) : value.get<std::int64_t>();
}

}  // namespace host

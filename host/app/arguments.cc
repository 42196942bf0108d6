#include "host/app/arguments.hh"

#include "host/app/invoke.hh"

namespace host {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      // JSON's own shortest form keeps "1.5" as "1.5" and "2.0" as "2.0".
      return "floating point `" + value.dump() + "`";
    }
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array:
    case Json::value_t::binary: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::discarded: break;
  }
  return "unknown";
}

std::string invalid_type(const Json& value, const std::string& wanted) {
  return "invalid type: " + describe_json_value(value) + ", expected " + wanted;
}

host::Result<const Json*> required_arg(const Json& args, const std::string& command, const std::string& key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return host::fail(invalid_args(key, command, "command " + command + " missing required key " + key));
  return &*it;
}

host::Result<const Json*> required_arg(const Invoke& call, const std::string& key) {
  return required_arg(call.args, call.command, key);
}

const Json& optional_arg(const Invoke& call, const std::string& key) {
  static const Json absent;
  if (!call.args.is_object()) return absent;
  auto it = call.args.find(key);
  return it == call.args.end() ? absent : *it;
}

host::Result<const Json*> required_arg(const Invoke& call, const std::string& key,
                                       bool (Json::*is_kind)() const noexcept, const std::string& wanted) {
  auto value = required_arg(call, key);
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

host::Result<std::int64_t> integer_within(const Json& value, std::int64_t min, std::int64_t max) {
  std::string wanted = "an integer from " + std::to_string(min) + " to " + std::to_string(max);
  if (!value.is_number()) return host::fail(invalid_type(value, wanted));
  bool fits = false;
  if (value.is_number_unsigned())
    fits = max >= 0 && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(max) &&
           static_cast<std::int64_t>(value.get<std::uint64_t>()) >= min;
  else if (value.is_number_integer()) fits = value.get<std::int64_t>() >= min && value.get<std::int64_t>() <= max;
  if (!fits) return host::fail("invalid value: " + describe_json_value(value) + ", expected " + wanted);
  return value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>()) : value.get<std::int64_t>();
}

}  // namespace host

#pragma once
// Reading the arguments of a call. Every command reads through these, so the page meets the
// host's one refusal text for the same fault in every service:
// "invalid args `KEY` for command `NAME`: <reason>".
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/app/base_directory.hh"
#include "host/app/invoke.hh"
#include "host/base/result.hh"

namespace host {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason);
// Describes a JSON value the way refusals name what came: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);
// The reason for a value of the wrong kind: "invalid type: <what came>, expected <wanted>".
std::string invalid_type(const Json& value, const std::string& wanted);

// The value under `key`, or the refusal "command NAME missing required key KEY". The form on
// `args` serves arguments that came in headers rather than in the call's JSON.
host::Result<const Json*> required_arg(const Json& args, const std::string& command, const std::string& key);
host::Result<const Json*> required_arg(const Invoke& call, const std::string& key);
// The same, of the kind that `is_kind` tells (`&Json::is_array`), else refused as an invalid
// type that names what came and the `wanted` kind.
host::Result<const Json*> required_arg(const Invoke& call, const std::string& key,
                                       bool (Json::*is_kind)() const noexcept, const std::string& wanted);
// The value under `key`; null when the call does not carry it, as for the page's `undefined`.
const Json& optional_arg(const Invoke& call, const std::string& key);
// The value under `key` when it is of the kind that `is_kind` tells; null when the call does not
// carry it (or carries null); a value of another kind is refused, never taken for its absence.
host::Result<const Json*> optional_arg(const Invoke& call, const std::string& key,
                                       bool (Json::*is_kind)() const noexcept, const std::string& wanted);

host::Result<std::string> string_arg(const Invoke& call, const std::string& key);
host::Result<bool> bool_arg(const Invoke& call, const std::string& key);
// The string under `key`; nothing when the call does not carry it.
host::Result<std::optional<std::string>> optional_string_arg(const Invoke& call, const std::string& key);

// Members of the call's `options` object (read apart, since the object may have come in a
// header): the member under `key` of the kind `is_kind` tells, null when it is missing or null.
// Refusals are of `options` and name the member: "invalid args `options` ...: KEY: <reason>".
host::Result<const Json*> option_of_kind(const Invoke& call, const Json& options, const std::string& key,
                                         bool (Json::*is_kind)() const noexcept, const std::string& wanted);
// The boolean member under `key`, `fallback` when it is missing or null.
host::Result<bool> bool_option(const Invoke& call, const Json& options, const std::string& key, bool fallback);

// About 24.8 days: the longest delay a page's own timers take, and within what libcurl's
// time-out takes on every platform.
inline constexpr std::chrono::milliseconds kMaxMilliseconds{2147483647};
// Milliseconds under `key`, up to kMaxMilliseconds; nothing when the call does not carry it.
// `wanted` names what the command takes, for the refusal of a value of another kind.
host::Result<std::optional<std::chrono::milliseconds>> optional_milliseconds_arg(
    const Invoke& call, const std::string& key, const std::string& wanted = "milliseconds");

// The base folder under `key`, by its number. A number the host has no folder for is refused
// with "base directory N is not supported by this host (...)".
host::Result<BaseDirectory> base_directory_arg(const Invoke& call, const std::string& key);
// The same under `key` of the call's `options`, read apart because they may have come in a
// header; nothing when it is missing or null. Refusals of the value are of `options`.
host::Result<std::optional<BaseDirectory>> base_directory_option(const Invoke& call, const Json& options,
                                                                 const std::string& key);

// `value` as an integer when it is one from `min` to `max`; anything else (a number out of the
// range, a fraction, another type) is refused with the reason, never wrapped or cut.
host::Result<std::int64_t> integer_within(const Json& value, std::int64_t min, std::int64_t max);

}  // namespace host

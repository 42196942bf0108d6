#pragma once
// One call from the page: a command name, its arguments (JSON, or raw bytes with headers)
// and the responder that answers it exactly once, from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/base/result.hh"

namespace host {

using Json = nlohmann::json;

class Responder {
 public:
  // The sink receives (ok, body): the JSON text of the reply, or the error text.
  using Sink = std::function<void(bool ok, std::string body)>;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();  // a call dropped unanswered is rejected, so the page never waits forever

  void resolve(const Json& value);
  void resolve_raw_json(std::string json_text);
  void reject(std::string message);
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invoke {
  std::string command;         // the full identifier as the page sent it
  Json args = Json::object();  // empty object for a raw body
  std::string raw_body;        // bytes, when the page sent raw bytes
  bool is_raw = false;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string window_label;
  Responder responder{nullptr};
};

// Argument readers with the host's refusal texts:
// "invalid args `KEY` for command `NAME`: <reason>".
tilvex::Result<std::string> string_arg(const Invoke& call, const std::string& key);
tilvex::Result<bool> bool_arg(const Invoke& call, const std::string& key);
// Describes a JSON value the way refusals name what came: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);
std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason);
// `value` as an integer when it is one from `min` to `max`; anything else (a number out of the
// range, a fraction, another type) is refused with the reason, never wrapped or cut.
tilvex::Result<std::int64_t> integer_within(const Json& value, std::int64_t min, std::int64_t max);

}  // namespace host

#pragma once
// One call from the page: what it asks (a command name and its arguments: JSON, or raw bytes
// with headers) and the responder that answers it exactly once, from any thread.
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

// What the page asks, as it travels from the bridge to a service.
struct InvokeRequest {
  std::string command;         // the full identifier as the page sent it
  Json args = Json::object();  // empty object for a raw body
  std::string raw_body;        // bytes, when the page sent raw bytes
  bool is_raw = false;
  std::map<std::string, std::string> headers;  // lower-case names
};

// The request is a base rather than a member: every command reads `call.command` and `call.args`.
struct Invoke : InvokeRequest {
  Responder responder{nullptr};
};

class AppHandle;

// Handles a command without the "plugin:" prefix. Returns false when it does not know the
// name (the call is then refused with "Command <name> not found" and stays with the host).
using InvokeHandler = std::function<bool(Invoke& call, AppHandle& app)>;

}  // namespace host

#pragma once
// One call from the page: what it asks (a command name and its arguments: JSON, or raw bytes
// with headers) and the responder that answers it exactly once, from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app/arguments.hh"  // the readers of a call's arguments come with it
#include "host/base/result.hh"

namespace host {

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
  std::string window_label;
  Responder responder{nullptr};
};

}  // namespace host

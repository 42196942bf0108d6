#pragma once
// Progress channels: the page creates one, passes it as an argument, and the host sends
// messages that arrive in order. Sending needs no grant.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace host {

class Channel {
 public:
  using Deliver = std::function<void(std::uint64_t id, std::uint64_t index, std::string json)>;
  Channel() = default;
  Channel(std::uint64_t id, Deliver deliver);
  // Thread-safe; messages are numbered so the page can keep their order.
  void send(const nlohmann::json& message) const;
  std::uint64_t id() const { return id_; }
  bool valid() const { return static_cast<bool>(state_); }

  // The page writes a channel argument as "__CHANNEL__:<id>".
  static std::optional<std::uint64_t> parse_argument(const nlohmann::json& value);

 private:
  struct State;
  std::uint64_t id_ = 0;
  std::shared_ptr<State> state_;
};

}  // namespace host

/*
 * Gives each channel shared state holding the delivery function and a running message index, so
 * copies of one Channel number their messages from a single counter. parse_argument reads the id
 * that the page writes into a channel argument.
 */
#include "host/app/channel.hh"

#include <atomic>
#include <charconv>
#include <mutex>

#include "host/app/json_text.hh"

namespace host {

struct Channel::State {
  Deliver deliver;
  std::mutex mutex;
  std::uint64_t next_index = 0;
};

Channel::Channel(std::uint64_t id, Deliver deliver) : id_(id), state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Channel::send(const nlohmann::json& message) const {
  if (!state_) return;
  // Numbering and handing over under one lock keeps the order the sender saw.
  std::lock_guard lock(state_->mutex);
  // deliver runs under the lock, so it must not send on the same channel, because the mutex is not
  // recursive. The first message gets index 0.
  state_->deliver(id_, state_->next_index++, host::json_text(message));
}

std::optional<std::uint64_t> Channel::parse_argument(const nlohmann::json& value) {
  static constexpr std::string_view prefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() <= prefix.size() || !text.starts_with(prefix)) return std::nullopt;
  std::uint64_t id = 0;
  // from_chars takes only decimal digits, so a sign, a space, trailing text or a value past the
  // uint64 range gives nullopt. "__CHANNEL__:7" gives 7.
  auto [end, error] = std::from_chars(text.data() + prefix.size(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace host

#include "host/app/invoke.hh"

#include <atomic>
#include <mutex>

#include "host/app/json_text.hh"

namespace host {

struct Responder::Shared {
  std::mutex mutex;
  Sink sink;
  bool answered = false;

  void answer(bool ok, std::string body) {
    Sink target;
    {
      std::lock_guard lock(mutex);
      if (answered || !sink) return;
      answered = true;
      target = std::move(sink);
    }
    target(ok, std::move(body));
  }
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (shared_ && shared_.use_count() == 1) shared_->answer(false, "the call was dropped without a reply");
    shared_ = std::move(other.shared_);
  }
  return *this;
}
Responder::~Responder() {
  if (shared_ && shared_.use_count() == 1) shared_->answer(false, "the call was dropped without a reply");
}

void Responder::resolve(const Json& value) { resolve_raw_json(tilvex::json_text(value)); }
void Responder::resolve_raw_json(std::string json_text) {
  if (shared_) shared_->answer(true, std::move(json_text));
}
void Responder::reject(std::string message) {
  if (shared_) shared_->answer(false, std::move(message));
}
bool Responder::answered() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->answered;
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

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

tilvex::Result<std::int64_t> integer_within(const Json& value, std::int64_t min, std::int64_t max) {
  bool fits = false;
  if (value.is_number_unsigned())
    fits = max >= 0 && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(max) &&
           static_cast<std::int64_t>(value.get<std::uint64_t>()) >= min;
  else if (value.is_number_integer()) fits = value.get<std::int64_t>() >= min && value.get<std::int64_t>() <= max;
  if (!fits) {
    std::string wanted = "expected an integer from " + std::to_string(min) + " to " + std::to_string(max);
    return tilvex::fail((value.is_number() ? "invalid value: " : "invalid type: ") + describe_json_value(value) + ", " +
                        wanted);
  }
  return value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>()) : value.get<std::int64_t>();
}

namespace {
template <class T>
tilvex::Result<T> typed_arg(const Invoke& call, const std::string& key, bool (Json::*is_type)() const noexcept,
                            const char* wanted) {
  auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (!call.args.is_object() || it == call.args.end())
    return tilvex::fail(invalid_args(key, call.command, "command " + call.command + " missing required key " + key));
  if (!((*it).*is_type)())
    return tilvex::fail(
        invalid_args(key, call.command, "invalid type: " + describe_json_value(*it) + ", expected " + wanted));
  return it->template get<T>();
}
}  // namespace

tilvex::Result<std::string> string_arg(const Invoke& call, const std::string& key) {
  return typed_arg<std::string>(call, key, &Json::is_string, "a string");
}

tilvex::Result<bool> bool_arg(const Invoke& call, const std::string& key) {
  return typed_arg<bool>(call, key, &Json::is_boolean, "a boolean");
}

}  // namespace host

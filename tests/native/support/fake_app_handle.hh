#pragma once
// An application handle for service tests: real runtime and state, folders and window chosen
// by the test, channel messages and events recorded.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/app/app_handle.hh"

namespace host::testing {

class FakeAppHandle : public AppHandle {
 public:
  explicit FakeAppHandle(std::filesystem::path app_data,
                         std::filesystem::path temp = std::filesystem::temp_directory_path())
      : app_data_(std::move(app_data)), temp_(std::move(temp)) {}

  const Context& context() const override { return context_; }
  Context& mutable_context() { return context_; }
  Runtime& runtime() override { return runtime_; }
  const StateRegistry& state() const override { return state_; }
  StateRegistry& mutable_state() { return state_; }
  ResourceTable& resources() override { return resources_; }

  // For a test that needs a data folder of another name; it puts the first one back itself.
  void set_app_data(std::filesystem::path app_data) {
    std::lock_guard lock(folders_mutex_);
    app_data_ = std::move(app_data);
  }

  Window* window(const std::string& label) override { return label == "main" ? window_ : nullptr; }
  void set_window(Window* window) { window_ = window; }

  Channel channel(std::uint64_t id) override {
    return Channel(id, [this](std::uint64_t channel_id, std::uint64_t index, std::string json) {
      std::lock_guard lock(mutex_);
      channel_messages.push_back({channel_id, index, std::move(json)});
    });
  }
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(event, payload);
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code = code;
    exited_.notify_all();
  }
  // For services that end the process from a worker: the code once exit() was called, or
  // nullopt when it was not called within `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    exited_.wait_for(lock, limit, [this] { return exit_code.has_value(); });
    return exit_code;
  }

  struct ChannelMessage {
    std::uint64_t channel;
    std::uint64_t index;
    std::string json;
  };
  std::vector<ChannelMessage> messages() {
    std::lock_guard lock(mutex_);
    return channel_messages;
  }

  std::vector<ChannelMessage> channel_messages;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::optional<int> exit_code;

 protected:
  host::Result<std::filesystem::path> locate_directory(BaseDirectory directory) const override {
    std::lock_guard lock(folders_mutex_);
    return directory == BaseDirectory::AppData ? app_data_ : temp_;
  }

 private:
  mutable std::mutex folders_mutex_;  // the folders may change while workers of earlier calls run
  std::filesystem::path app_data_, temp_;
  Context context_;
  Runtime runtime_{4};
  StateRegistry state_;
  ResourceTable resources_;
  Window* window_ = nullptr;
  std::mutex mutex_;
  std::condition_variable exited_;
};

// Runs `handle` and waits for the one reply; returns (ok, body).
struct Reply {
  bool ok = false;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

}  // namespace host::testing

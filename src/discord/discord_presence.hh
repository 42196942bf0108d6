#pragma once
// Rich presence in the user's Discord profile, over the Discord desktop client's local IPC socket.
// Best effort throughout: nothing here ever reaches the user.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/base/result.hh"
#include "host/platform/local_socket.hh"

namespace tilvex {

struct PresenceClient {
  std::string client_id;               // the Discord application id, decimal text
  host::platform::LocalSocket socket;  // closed until `connect` opens one
  // Bounds the wait for the handshake reply and each write, so a hung Discord can neither hold
  // the start-up nor the presence writer for good.
  std::chrono::milliseconds io_timeout{5000};
};

struct PresenceActivity {
  std::string details;
  std::string state;        // left out of the frame when empty
  std::int64_t start = 0;   // whole seconds since 1970-01-01 00:00 UTC
  std::string large_image;  // `assets` is left out of the frame when empty
};

// Managed state: every presence update goes through this lock, which is held only to hand the
// activity over. Frames are written by a thread of the state's own, started by the first update,
// so a Discord that stops reading holds up presence and nothing else (the updates run on the
// worker pool that store saves, downloads and game launches share). At most one activity waits
// to be written: a newer update replaces it, so Discord always ends on the latest one.
struct DiscordState {
  DiscordState() = default;
  DiscordState(const DiscordState&) = delete;
  DiscordState& operator=(const DiscordState&) = delete;
  ~DiscordState();  // writes what is still pending (each write is bounded), then ends the writer

  std::mutex mutex;
  bool poisoned = false;  // an earlier holder ended abnormally; guarded by `mutex`
  // Guarded by `mutex` until the writer runs; from then on only the writer touches its socket.
  std::optional<PresenceClient> client;

  // The writer's hand-over, all guarded by `mutex`.
  std::optional<PresenceActivity> pending;
  bool writing = false;
  bool stopping = false;
  std::condition_variable changed;
  std::thread writer;
};

inline constexpr const char* kDiscordNoSocket = "Couldn't connect to the Discord IPC socket";
inline constexpr const char* kDiscordSocketMissing = "Couldn't retrieve the Discord IPC socket";

// A client that keeps the id and holds no socket yet; this cannot fail.
PresenceClient make_presence_client(std::string client_id);

// Where Discord listens: discord-ipc-0 to 9 in the first set of $XDG_RUNTIME_DIR, $TMPDIR, $TMP,
// $TEMP (else /tmp), then the same names in its Flatpak and Snap subfolders.
std::vector<std::filesystem::path> discord_socket_paths();

// Opens the first socket that answers and performs the handshake. A bad handshake reply fails
// the call, but the socket stays the client's.
host::Result<void> connect(PresenceClient& client);

// Writes one SET_ACTIVITY frame; reads nothing back. A write that fails after part of the frame
// went out closes the socket: a frame that followed the half one would be read as its rest.
host::Result<void> send_activity(PresenceClient& client, const PresenceActivity& activity);

std::shared_ptr<DiscordState> make_discord_state(PresenceClient client);

using PresenceClock = std::function<std::chrono::system_clock::time_point()>;

// The command function of `update_discord_presence`: builds the activity and hands it to the
// writer without waiting for the write. Fails only when the clock reads before 1970; a client
// without a socket, a write that fails or a poisoned lock all succeed doing nothing.
host::Result<void> update_discord_presence(DiscordState& state, std::string details, std::string state_text,
                                           std::string image);
host::Result<void> update_discord_presence(DiscordState& state, std::string details, std::string state_text,
                                           std::string image, const PresenceClock& clock);

// Waits until no activity is pending or being written; false when `limit` passed first.
bool wait_until_written(DiscordState& state, std::chrono::milliseconds limit);

}  // namespace tilvex

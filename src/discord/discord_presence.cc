/*
 * Speaks Discord's local IPC framing: each frame is an 8-byte little-endian header, holding opcode
 * and payload length, followed by a JSON payload. connect tries the candidate socket paths and
 * keeps the first that opens and belongs to the current user; it then sets the I/O timeout and
 * exchanges the handshake. send_activity writes SET_ACTIVITY frames, each with a fresh random
 * nonce. DiscordState stands between callers and the socket. update_discord_presence stores the
 * latest activity under the mutex and starts the writer on first use; the writer takes it, writes
 * with the lock released and notifies `changed`, the condition variable that wait_until_written
 * and the destructor also wait on.
 */
#include "src/discord/discord_presence.hh"

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <utility>

#include "host/app/json_text.hh"
#include "host/platform/process.hh"
#include "host/platform/random.hh"

namespace tilvex {

namespace {

using Json = nlohmann::json;

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1 };

// Discord's READY answer is well under a kilobyte; a larger announced length is not Discord.
constexpr std::uint32_t kMaxReplyLength = 1 << 20;

// Appends the low byte first, so 16 becomes the bytes 10 00 00 00 in hex.
void put_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Reads the first four bytes as little endian, folding from the highest byte down, and undoes
// put_le32. The caller must pass at least four bytes.
std::uint32_t get_le32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

host::Result<void> write_frame(host::platform::LocalSocket& socket, Opcode opcode, const std::string& payload) {
  if (!socket.is_open()) return host::fail(kDiscordSocketMissing);
  // The length field is 32 bits wide, so a longer payload could not be framed.
  if (payload.size() > UINT32_MAX) return host::fail("Discord IPC payload too long");
  std::string header;
  put_le32(header, static_cast<std::uint32_t>(opcode));
  put_le32(header, static_cast<std::uint32_t>(payload.size()));
  // sent counts the bytes that went out. After the payload write it counts the payload alone,
  // hence the 8 header bytes added back.
  std::size_t sent = 0;
  auto written = socket.write_all(header, &sent);
  if (written) {
    written = socket.write_all(payload, &sent);
    sent += header.size();
  }
  // Part of a frame on the stream: whatever came next would be read as its rest.
  if (!written && sent > 0) socket.close();
  return written;
}

host::Result<std::string> uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  if (!host::platform::fill_random(bytes)) return host::fail("the system random source failed");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A dash goes before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 hex digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

host::Result<std::int64_t> whole_seconds_since_epoch(std::chrono::system_clock::time_point now) {
  // A time before the epoch would give negative seconds, so it is refused.
  if (now < std::chrono::system_clock::time_point{}) return host::fail("the system clock reads before 1970");
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

const char* first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so an empty TMPDIR falls through to TMP.
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

std::vector<std::filesystem::path> discord_socket_paths() {
  const char* set = first_set({"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"});
  const std::filesystem::path folder = set != nullptr ? set : "/tmp";
  std::vector<std::filesystem::path> paths;
  for (const auto& sub : {std::filesystem::path{}, std::filesystem::path{"app/com.discordapp.Discord"},
                          std::filesystem::path{"snap.discord"}}) {
    // Three folders times ten numbers give 30 candidates, tried in this order, with the plain
    // folder first.
    for (int n = 0; n <= 9; ++n) paths.push_back(folder / sub / ("discord-ipc-" + std::to_string(n)));
  }
  return paths;
}

host::Result<void> connect(PresenceClient& client) {
  bool opened = false;
  for (const auto& path : discord_socket_paths()) {
    auto socket = host::platform::LocalSocket::connect(path);
    if (!socket) continue;
    if (!socket->peer_is_current_user()) continue;  // planted by another user: not our Discord
    client.socket = std::move(socket).value();
    opened = true;
    break;
  }
  if (!opened) return host::fail(kDiscordNoSocket);

  // A zero or negative timeout leaves the socket without one.
  if (client.io_timeout.count() > 0) {
    if (auto bounded = client.socket.set_timeout(client.io_timeout); !bounded) return bounded;
  }
  const Json handshake = {{"client_id", client.client_id}, {"v", 1}};
  if (auto sent = write_frame(client.socket, Opcode::Handshake, host::json_text(handshake)); !sent) return sent;

  // One reply, read in full and checked as JSON (which also checks its UTF-8); Discord's
  // verdict inside is not ours to act on.
  auto header = client.socket.read_exact(8);
  if (!header) return host::fail("Discord's handshake reply ended early: " + header.error());
  // Bytes 4 to 7 of the header hold the payload length; the opcode in bytes 0 to 3 is not checked.
  const std::uint32_t length = get_le32(std::string_view(header.value()).substr(4, 4));
  // A length over 1 MiB (1,048,576 bytes) is refused before any of it is read.
  if (length > kMaxReplyLength) return host::fail("Discord's handshake reply is too long");
  auto payload = client.socket.read_exact(length);
  if (!payload) return host::fail("Discord's handshake reply ended early: " + payload.error());
  if (!Json::accept(payload.value())) return host::fail("Discord's handshake reply is not UTF-8 JSON");
  return {};
}

host::Result<void> send_activity(PresenceClient& client, const PresenceActivity& activity) {
  if (!client.socket.is_open()) return host::fail(kDiscordSocketMissing);
  // A failing random source fails the send before anything is written.
  auto nonce = uuid_v4();
  if (!nonce) return host::fail(nonce.error());

  Json body = Json::object();
  body["details"] = activity.details;
  if (!activity.state.empty()) body["state"] = activity.state;
  // start comes from update_discord_presence's clock, so each update carries its own start time.
  body["timestamps"] = {{"start", activity.start}};
  if (!activity.large_image.empty()) body["assets"] = {{"large_image", activity.large_image}};
  // Objects are std::map-backed, so the keys come out in ascending order.
  const Json frame = {
      {"args", {{"activity", std::move(body)}, {"pid", host::platform::current_process_id()}}},
      {"cmd", "SET_ACTIVITY"},
      {"nonce", nonce.value()},
  };
  if (auto sent = write_frame(client.socket, Opcode::Frame, host::json_text(frame)); !sent)
    return host::fail("Couldn't write to the Discord IPC socket: " + sent.error());
  return {};
}

PresenceClient make_presence_client(std::string client_id) {
  PresenceClient client;
  client.client_id = std::move(client_id);
  return client;
}

std::shared_ptr<DiscordState> make_discord_state(PresenceClient client) {
  auto state = std::make_shared<DiscordState>();
  state->client = std::move(client);
  return state;
}

host::Result<void> update_discord_presence(DiscordState& state, std::string details, std::string state_text,
                                           std::string image) {
  return update_discord_presence(state, std::move(details), std::move(state_text), std::move(image),
                                 [] { return std::chrono::system_clock::now(); });
}

namespace {

void write_pending(DiscordState& state) {
  std::unique_lock lock(state.mutex);
  while (true) {
    // Sleeps until there is an activity or a stop. A stop with an activity still pending writes
    // that activity first, which is how the destructor flushes.
    state.changed.wait(lock, [&] { return state.pending || state.stopping; });
    if (!state.pending) return;  // stopping, nothing left
    PresenceActivity activity = std::move(*state.pending);
    state.pending.reset();
    state.writing = true;
    // The write runs unlocked, so updates can replace `pending` during a slow write. `writing`
    // stays true meanwhile, so wait_until_written keeps waiting.
    lock.unlock();
    bool died = false;
    try {
      (void)send_activity(*state.client, activity);  // best effort: a failed write changes nothing
    } catch (...) {
      // Failed writes come back as results and are ignored; only an exception lands here.
      died = true;
    }
    lock.lock();
    state.writing = false;
    if (died) {
      // Like a poisoned lock: presence stays off from here on.
      state.poisoned = true;
      state.pending.reset();
    }
    // Wakes wait_until_written, and the destructor's stop is seen on the next turn of the loop.
    state.changed.notify_all();
  }
}

}  // namespace

DiscordState::~DiscordState() {
  {
    std::lock_guard lock(mutex);
    // Set under the lock, so the writer cannot test its predicate and then miss this notify.
    stopping = true;
  }
  changed.notify_all();
  // The writer may first finish a pending write, bounded by the socket's timeout when one was set.
  if (writer.joinable()) writer.join();
}

host::Result<void> update_discord_presence(DiscordState& state, std::string details, std::string state_text,
                                           std::string image, const PresenceClock& clock) {
  std::lock_guard lock(state.mutex);
  // Each of these returns success with nothing done. Checking stopping means no new writer starts
  // while the state is being destroyed.
  if (state.poisoned || !state.client || state.stopping) return {};
  try {
    auto start = whole_seconds_since_epoch(clock());
    if (!start) return host::fail(start.error());
    // Replaces any activity the writer has not yet taken, so only the latest is written.
    state.pending = PresenceActivity{std::move(details), std::move(state_text), start.value(), std::move(image)};
    // The writer starts once, on the first update that gets this far. It captures state by
    // reference, and the destructor's join keeps that reference valid.
    if (!state.writer.joinable()) state.writer = std::thread([&state] { write_pending(state); });
  } catch (...) {
    // The update died holding the lock; like a poisoned lock, presence stays off from here on.
    state.poisoned = true;
    state.pending.reset();
    return host::fail("the Discord presence update ended abnormally");
  }
  state.changed.notify_all();
  return {};
}

bool wait_until_written(DiscordState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.mutex);
  // True as soon as nothing is pending or being written, and at once when nothing was ever queued.
  return state.changed.wait_for(lock, limit, [&] { return !state.pending && !state.writing; });
}

}  // namespace tilvex

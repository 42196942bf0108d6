#pragma once
// The steps of the process start that can be tried on their own.
#include <functional>
#include <memory>
#include <optional>

#include "host/app/builder.hh"
#include "host/app/context.hh"
#include "src/discord/discord_presence.hh"

namespace tilvex {

// Runs `generate` on a new thread with an 8 MiB stack named after its job and waits for it.
// Empty when `generate` ended abnormally. Exits with 101 when the thread cannot be made.
std::optional<host::Context> build_context_on_thread(const std::function<host::Context()>& generate);

// Registers the presence state with the host; the host refuses a second value of the type.
host::Result<void> manage_discord_state(host::Builder& builder, std::shared_ptr<DiscordState> state);

// The host services in the order the launcher registers them, with the credential service.
void add_launcher_services(host::Builder& builder);

// The whole start; returns the exit code.
int run_launcher();

}  // namespace tilvex

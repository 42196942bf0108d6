#pragma once
// Threads with what std::thread cannot ask for: a stack of a chosen size, a name.
#include <cstddef>
#include <functional>
#include <string>

#include "host/base/result.hh"

namespace host::platform {

// Runs `body` on a new thread named `name` (shown by debuggers; cut to what the system keeps)
// with a stack of `stack_bytes`, and waits for it to end. `body` must not throw. The failure
// (no thread was started) is the OS's text.
Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace host::platform

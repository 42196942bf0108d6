#pragma once
// Child processes: start a program with an argument list and a working folder, inherit or
// capture its standard handles, wait for its end.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.hh"

namespace host::platform {

// The system's number of a process, wide enough for every platform's.
using ProcessId = std::int64_t;

enum class Stdio {
  Inherit,  // the child shares the handle of this process
  Null,     // the child gets the null device
  Pipe,     // stdout/stderr only: captured, read back by wait_with_output()
};

struct SpawnOptions {
  std::vector<std::string> args;                     // after the program itself
  std::optional<std::filesystem::path> working_dir;  // none: this process's current folder
  Stdio stdin_mode = Stdio::Inherit;                 // Inherit or Null
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  bool search_path = false;  // look a program name without "/" up in PATH
};

struct ExitStatus {
  std::optional<int> code;    // set when the process exited
  std::optional<int> signal;  // set when a signal ended it

  bool success() const { return code == 0; }
  // "exit code 3" or "signal 9 (SIGKILL)".
  std::string text() const;
};

struct Output {
  ExitStatus status;
  std::string out;  // empty unless stdout was a pipe
  std::string err;  // empty unless stderr was a pipe
};

// How long the captured output of a child that has ended is still read. Output the child wrote
// itself is in the pipes when it ends; only a process it left running can keep them open.
struct ReadAfterEnd {
  std::chrono::milliseconds idle{500};    // stop once the pipes stayed quiet this long
  std::chrono::milliseconds limit{2000};  // stop this long after the end, however busy they are
};

// A started child. Destroying it closes the pipes but neither waits for nor ends the child.
class Process {
 public:
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  ProcessId id() const { return pid_; }

  // Blocks, without a time limit, until the child has ended. Pipes not read by then are
  // closed first.
  Result<ExitStatus> wait();
  // Reads the captured stdout and stderr together, so a child that writes much to either never
  // blocks, until both close or the child has ended and `after_end` says to stop; then waits
  // for it. What a left-behind process writes later is not read.
  Result<Output> wait_with_output(const ReadAfterEnd& after_end = {});
  Result<void> kill(int signal);

 private:
  friend Result<Process> spawn(const std::filesystem::path&, const SpawnOptions&);
  Process(ProcessId pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  void close_pipes();
  // Collects the exit status once the child has ended; false while it still runs (never
  // with `block`).
  Result<bool> reap(bool block);

  ProcessId pid_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Starts `program` (a path, or a name looked up in PATH when `search_path`) with argv[0] set to
// the program as given. Fails when the program or the working folder cannot be used.
Result<Process> spawn(const std::filesystem::path& program, const SpawnOptions& options = {});

// spawn() with stdin from the null device and stdout and stderr captured, then wait_with_output().
Result<Output> run_captured(const std::filesystem::path& program, std::vector<std::string> args,
                            std::optional<std::filesystem::path> working_dir = std::nullopt);

// The number of the running process.
std::int64_t current_process_id();

}  // namespace host::platform

#pragma once
// Child processes: start a program with an argument list and a working folder, inherit or
// capture its standard handles, wait for its end.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/result.hh"

namespace tilvex::platform {

enum class Stdio {
  Inherit,  // the child shares the handle of this process
  Null,     // the child gets the null device
  Pipe,     // stdout/stderr only: captured, read back by wait_with_output()
};

struct SpawnOptions {
  std::vector<std::string> args;                    // after the program itself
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

// A started child. Destroying it closes the pipes but neither waits for nor ends the child.
class Process {
 public:
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t id() const { return pid_; }

  // Blocks, without a time limit, until the child has ended. Pipes not read by then are
  // closed first.
  Result<ExitStatus> wait();
  // Reads the captured stdout and stderr together until both close, so a child that writes
  // much to either never blocks, then waits for it.
  Result<Output> wait_with_output();
  Result<void> kill(int signal);

 private:
  friend Result<Process> spawn(const std::filesystem::path&, const SpawnOptions&);
  Process(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  void close_pipes();

  pid_t pid_ = -1;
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

}  // namespace tilvex::platform

/*
 * Runs child processes with posix_spawn and collects their output and exit status. spawn queues
 * file actions that wire stdin, stdout and stderr to inherited handles, /dev/null or close-on-exec
 * pipes, resets signal state and closes every other descriptor, then hands the parent's
 * non-blocking read ends to a Process. wait_with_output polls those pipes together with a pidfd,
 * or a 100 ms tick, to notice the child's end. reap stores the status once in reaped_ and status_,
 * and later calls reuse it.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "host/platform/process.hh"

extern char** environ;

namespace host::platform {

namespace {

std::string os_error(int error) { return std::generic_category().message(error); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the spawn attribute objects so every exit path destroys them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

struct Pipe {
  int read = -1;
  int write = -1;
  // Closes any end still held; spawn takes the read end out and closes the write end itself, so on
  // success there is nothing left to close here.
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

using Clock = std::chrono::steady_clock;

// Appends whatever can be read now; false at end of stream.
Result<bool> drain_once(int fd, std::string& into) {
  // Returns after one successful read so that one busy pipe cannot starve the other in the poll
  // loop; EAGAIN from the non-blocking pipe means nothing is there yet, not end of stream.
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    return fail("cannot read the output of a child process: " + os_error(errno));
  }
}

}  // namespace

std::string ExitStatus::text() const {
  if (code) return "exit code " + std::to_string(*code);
  if (signal) {
    std::string text = "signal " + std::to_string(*signal);
    // sigabbrev_np gives the name without the SIG prefix, or null for an unknown number, so 9 adds
    // " (SIGKILL)".
    if (const char* name = sigabbrev_np(*signal)) text += std::string(" (SIG") + name + ")";
    return text;
  }
  return "unknown";
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    close_pipes();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
  }
  return *this;
}

Process::~Process() { close_pipes(); }

void Process::close_pipes() {
  close_fd(out_fd_);
  close_fd(err_fd_);
}

Result<bool> Process::reap(bool block) {
  // A child's status can be collected only once, so later calls answer from the stored status.
  if (reaped_) return true;
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid_), &raw, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return fail("cannot wait for process " + std::to_string(pid_) + ": " + os_error(errno));
  if (done == 0) return false;
  reaped_ = true;
  if (WIFEXITED(raw)) status_.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) status_.signal = WTERMSIG(raw);
  return true;
}

Result<ExitStatus> Process::wait() {
  if (pid_ <= 0) return fail("no child process to wait for");
  if (reaped_) return status_;
  // The child cannot read back what nobody reads; closing the pipes lets it see EPIPE.
  close_pipes();
  auto reaped = reap(true);
  if (!reaped) return fail(reaped.error());
  return status_;
}

Result<Output> Process::wait_with_output(const ReadAfterEnd& after_end) {
  if (pid_ <= 0) return fail("no child process to wait for");
  Output output;
  // Readable once the child ends; without it (old kernels) the end is looked for every tick.
  int end_fd = reaped_ ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0));
  constexpr int kEndTickMs = 100;
  std::optional<Clock::time_point> ended_at;
  if (reaped_) ended_at = Clock::now();
  Clock::time_point last_output = Clock::now();
  std::optional<std::string> wait_error;
  // At most two pipes plus the pidfd; sinks and owners run parallel to the first pipes entries, so
  // a read lands in the right string and end of stream closes the right member.
  pollfd fds[3];
  std::string* sinks[2];
  int* owners[2];
  for (;;) {
    nfds_t count = 0;
    if (out_fd_ >= 0) {
      fds[count] = {out_fd_, POLLIN, 0};
      sinks[count] = &output.out;
      owners[count++] = &out_fd_;
    }
    if (err_fd_ >= 0) {
      fds[count] = {err_fd_, POLLIN, 0};
      sinks[count] = &output.err;
      owners[count++] = &err_fd_;
    }
    const nfds_t pipes = count;
    // Both pipes have closed at end of stream, so the loop ends even if the child still runs, and
    // wait() below then blocks.
    if (pipes == 0) break;
    int timeout = -1;
    if (ended_at) {
      // Stops at whichever comes first: idle after the later of the end and the last output, or
      // limit after the end. With idle 500 and limit 2000, output seen 1900 ms after the end still
      // stops reading at 2000.
      Clock::time_point stop = std::min(std::max(*ended_at, last_output) + after_end.idle, *ended_at + after_end.limit);
      Clock::time_point now = Clock::now();
      if (now >= stop) break;
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(stop - now).count());
    } else if (end_fd >= 0) {
      fds[count++] = {end_fd, POLLIN, 0};
    } else {
      timeout = kEndTickMs;
    }
    int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      close_fd(end_fd);
      return fail("cannot collect the output of a child process: " + os_error(errno));
    }
    // Without a pidfd the status is checked every time poll returns; with one, only when the pidfd
    // has become readable.
    if (!ended_at && (end_fd < 0 || (count > pipes && fds[pipes].revents != 0))) {
      auto reaped = reap(false);
      // A failed waitpid still counts as the end so the loop can stop; the error is reported only
      // after the pipes are drained.
      if (!reaped) wait_error = reaped.error();  // ended, but its status is gone
      if (!reaped || reaped.value()) ended_at = Clock::now();
    }
    for (nfds_t i = 0; i < pipes; ++i) {
      if (fds[i].revents == 0) continue;
      std::size_t before = sinks[i]->size();
      auto more = drain_once(fds[i].fd, *sinks[i]);
      if (!more) {
        close_fd(end_fd);
        return fail(more.error());
      }
      if (sinks[i]->size() != before) last_output = Clock::now();
      if (!more.value()) close_fd(*owners[i]);
    }
  }
  close_fd(end_fd);
  close_pipes();  // a process left behind that still writes sees EPIPE
  if (wait_error) return fail(*wait_error);
  // wait() finds the status already stored when the end was seen above; otherwise it blocks until
  // the child ends.
  auto status = wait();
  if (!status) return fail(status.error());
  output.status = status.value();
  return output;
}

Result<void> Process::kill(int signal) {
  // After a reap the pid may already belong to another process, so no signal is sent.
  if (pid_ <= 0 || reaped_) return fail("the process has already ended");
  if (::kill(static_cast<pid_t>(pid_), signal) != 0)
    return fail("cannot signal process " + std::to_string(pid_) + ": " + os_error(errno));
  return {};
}

Result<Process> spawn(const std::filesystem::path& program, const SpawnOptions& options) {
  SpawnSetup setup;
  if (int error = posix_spawn_file_actions_init(&setup.actions))
    return fail("cannot start " + program.string() + ": " + os_error(error));
  setup.actions_ready = true;
  if (int error = posix_spawnattr_init(&setup.attributes))
    return fail("cannot start " + program.string() + ": " + os_error(error));
  setup.attributes_ready = true;

  // The child starts with no blocked signals and SIGPIPE at its default, whatever the
  // launcher's threads have set up for themselves.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  int error = 0;
  if (options.stdin_mode == Stdio::Null)
    error = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  else if (options.stdin_mode == Stdio::Pipe) return fail("a piped standard input is not supported");

  // Pipes are close-on-exec, so children started by other threads never hold their ends.
  Pipe out, err;
  auto route = [&](Stdio mode, int target, Pipe& pipe) {
    // The first failure stops any further routing; error then carries an errno-style code to the
    // single check below.
    if (error) return;
    if (mode == Stdio::Null) {
      error = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    } else if (mode == Stdio::Pipe) {
      int ends[2];
      // O_CLOEXEC does not carry over to the dup2 target in the child, so its stdout or stderr
      // stays open while the pipe's own descriptors close at exec.
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = errno;
        return;
      }
      pipe.read = ends[0];
      pipe.write = ends[1];
      error = posix_spawn_file_actions_adddup2(&setup.actions, pipe.write, target);
    }
  };
  route(options.stdout_mode, STDOUT_FILENO, out);
  route(options.stderr_mode, STDERR_FILENO, err);
  // File actions run in order, so the folder change and the closing of descriptors 3 and up come
  // after the dup2 actions, and the routed handles 0 to 2 stay in place.
  if (!error && options.working_dir)
    error = posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir->c_str());
  // The engine, a patch script or a relaunched launcher must not inherit the window's sockets.
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (error) return fail("cannot start " + program.string() + ": " + os_error(error));

  std::vector<std::string> texts;
  texts.reserve(options.args.size() + 1);
  // argv[0] is the program as given, followed by the arguments; texts owns the strings that argv
  // points into, so it must outlive the spawn call.
  texts.push_back(program.string());
  for (const auto& arg : options.args) texts.push_back(arg);
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc reports a failed exec (missing program, no permission, bad folder) as the result.
  error = options.search_path
              ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ)
              : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (error) return fail("cannot start " + program.string() + ": " + os_error(error));

  // Each pipe's readable end stays in the parent; every output pipe is non-blocking so that
  // one quiet stream never stalls draining of the other.
  for (Pipe* pipe : {&out, &err}) {
    // The parent's copy of each write end has to close, or the read end never sees end of stream
    // after the child exits.
    close_fd(pipe->write);
    if (pipe->read >= 0) ::fcntl(pipe->read, F_SETFL, ::fcntl(pipe->read, F_GETFL) | O_NONBLOCK);
  }
  return Process(pid, std::exchange(out.read, -1), std::exchange(err.read, -1));
}

Result<Output> run_captured(const std::filesystem::path& program, std::vector<std::string> args,
                            std::optional<std::filesystem::path> working_dir) {
  SpawnOptions options;
  options.args = std::move(args);
  options.working_dir = std::move(working_dir);
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto child = spawn(program, options);
  if (!child) return fail(child.error());
  return child->wait_with_output();
}

std::int64_t current_process_id() { return static_cast<std::int64_t>(::getpid()); }

}  // namespace host::platform

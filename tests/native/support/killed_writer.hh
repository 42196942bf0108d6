#pragma once
// Kills a process in the middle of a loop of writes, to show that what it leaves is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace host::testing {

// Forks a child that calls `write_once(i)` for i = 0, 1, ... until it fails (exit 2), waits
// until `ready_after` writes are done, lets it go on for `delay_us`, then kills it. A writer
// that failed early or ended by itself fails the calling test.
inline void kill_writer_midway(const std::function<bool(int)>& write_once, int ready_after, useconds_t delay_us) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    for (int i = 0;; ++i) {
      if (!write_once(i)) ::_exit(2);
      if (i + 1 == ready_after) (void)!::write(ready[1], "r", 1);
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer failed before it was ready";
  ::close(ready[0]);
  ::usleep(delay_us);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
}

}  // namespace host::testing

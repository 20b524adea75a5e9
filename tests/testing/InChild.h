#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Work in a forked child of the test, which never returns into the test.
namespace vesperline::testing {

// Starts `work` in a forked child that ends with its answer (90 when it throws). With a
// limit, the child is ended by SIGALRM once it has run that many seconds: a call that
// would block for ever fails its test instead of hanging the suite.
inline pid_t startChild(const std::function<int()>& work, unsigned limitSeconds = 0) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (limitSeconds > 0) ::alarm(limitSeconds);
  int code = 90;
  try {
    code = work();
  } catch (...) {
  }
  ::_exit(code);
}

// How a child ended: its exit code, or 128 + the signal that ended it (128 + SIGALRM when
// its limit did); -1 when it could not be started or waited for.
inline int endOf(pid_t child) {
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

inline int inChild(const std::function<int()>& work, unsigned limitSeconds = 0) {
  return endOf(startChild(work, limitSeconds));
}

}  // namespace vesperline::testing

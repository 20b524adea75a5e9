#include "support/platform/Platform.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vesperline::platform {

std::string osName() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Mac OS X";
#elif defined(__linux__)
  return "Linux";
#else
  return "Unknown";
#endif
}

std::optional<std::string> hostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

void nameThisThread(std::string_view name) {
#if defined(__linux__)
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
#else
  (void)name;
#endif
}

std::int64_t processId() { return static_cast<std::int64_t>(::getpid()); }

bool processRunning(std::int64_t id) {
  if (id <= 0 || id != static_cast<std::int64_t>(static_cast<pid_t>(id))) return false;
  // Signal 0 only asks; a process of another user answers EPERM and is running.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

namespace {

struct ExitTasks {
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;
};

// Never destroyed: the handlers below may run after every static object is gone.
ExitTasks& exitTasks() {
  static ExitTasks* tasks = new ExitTasks();
  return *tasks;
}

// One handler per task: the process calls them in reverse order of registration, so each
// takes the task registered last among those still waiting.
void runLastTask() {
  std::function<void()> task;
  {
    ExitTasks& t = exitTasks();
    std::lock_guard lock(t.mutex);
    if (t.tasks.empty()) return;
    task = std::move(t.tasks.back());
    t.tasks.pop_back();
  }
  if (task) task();
}

}  // namespace

void atExit(std::function<void()> task) {
  ExitTasks& t = exitTasks();
  std::lock_guard lock(t.mutex);
  t.tasks.push_back(std::move(task));
  if (std::atexit(runLastTask) != 0) t.tasks.pop_back();
}

}  // namespace vesperline::platform

#include "support/platform/Platform.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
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

// A file of the system's (/proc), up to its first MiB, or none when it cannot be read.
std::optional<std::string> systemFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char chunk[4096];
  std::size_t n = 0;
  while (text.size() < (std::size_t{1} << 20) && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, n);
  }
  std::fclose(file);
  return text;
}

}  // namespace

std::optional<std::int64_t> processStartEpochMs(std::int64_t id) {
#if defined(__linux__)
  if (id <= 0 || id != static_cast<std::int64_t>(static_cast<pid_t>(id))) return std::nullopt;
  const auto stat = systemFile("/proc/" + std::to_string(id) + "/stat");
  const auto system = systemFile("/proc/stat");
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (!stat || !system || ticksPerSecond <= 0) return std::nullopt;
  // The fields after the command's name, which ends at the last ')': the state is the
  // third field of the line, the start in ticks since the boot the 22nd.
  const auto nameEnd = stat->rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(nameEnd + 1));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  long long startTicks = -1;
  if (!(fields >> startTicks) || startTicks < 0) return std::nullopt;
  const auto boot = system->find("\nbtime ");
  if (boot == std::string::npos) return std::nullopt;
  const long long bootEpochSec = std::atoll(system->c_str() + boot + 7);
  if (bootEpochSec <= 0) return std::nullopt;
  return bootEpochSec * 1000 + startTicks * 1000 / ticksPerSecond;
#else
  (void)id;
  return std::nullopt;
#endif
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

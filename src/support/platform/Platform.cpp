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

bool fitsProcessId(std::int64_t id) { return id > 0 && id == static_cast<std::int64_t>(static_cast<pid_t>(id)); }

// The fields of /proc/<id>/stat after the command's name (which ends at the last ')'),
// from the process's state on: the state is fields[0], the start in ticks since the boot
// fields[19]. None when the process is not there.
std::optional<std::vector<std::string>> statFields(std::int64_t id) {
  const auto stat = systemFile("/proc/" + std::to_string(id) + "/stat");
  if (!stat) return std::nullopt;
  const auto nameEnd = stat->rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream in(stat->substr(nameEnd + 1));
  std::vector<std::string> fields;
  for (std::string field; fields.size() < 20 && in >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

bool processRunning(std::int64_t id) {
  if (!fitsProcessId(id)) return false;
  // Signal 0 only asks; a process of another user answers EPERM and is running.
  if (::kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM) return false;
#if defined(__linux__)
  // A process that ended and waits for its parent to reap it still answers.
  if (const auto fields = statFields(id); fields && !fields->empty()) {
    return (*fields)[0] != "Z" && (*fields)[0] != "X";
  }
#endif
  return true;
}

std::optional<std::string> processStart(std::int64_t id) {
#if defined(__linux__)
  if (!fitsProcessId(id)) return std::nullopt;
  // The same for every process of one boot: read once.
  static const std::optional<std::string> boot = []() -> std::optional<std::string> {
    auto text = systemFile("/proc/sys/kernel/random/boot_id");
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    if (text->empty()) return std::nullopt;
    return text;
  }();
  const auto fields = statFields(id);
  if (!boot || !fields || fields->size() < 20) return std::nullopt;
  const std::string& ticks = (*fields)[19];
  if (ticks.empty() || ticks.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return *boot + " " + ticks;
#else
  (void)id;
  return std::nullopt;
#endif
}

std::optional<std::string> pidNamespace() {
#if defined(__linux__)
  char link[128] = {};
  const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  if (n <= 0) return std::nullopt;
  return std::string(link, static_cast<std::size_t>(n));
#else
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

#include "support/platform/Platform.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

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

}  // namespace vesperline::platform

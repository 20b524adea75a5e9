// Preloaded into the program by the tests that run commands on one config at once, to
// give it the folders a config may really live in:
// - VESPERLINE_TEST_LOCKS=none: flock fails with ENOLCK, as on a network share without a
//   lock service;
// - VESPERLINE_TEST_LOCKS=apart: flock succeeds and excludes no one, as where each
//   computer of a shared folder keeps locks of its own;
// - VESPERLINE_TEST_HOST=<name>: gethostname answers that name, so that processes on one
//   machine pass for several computers.
// Built without the sanitizers, so that the sanitized builds of the program can load it.
#include <dlfcn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int flock(int fd, int operation) {
  const char* mode = std::getenv("VESPERLINE_TEST_LOCKS");
  if (mode != nullptr && std::strcmp(mode, "none") == 0) {
    errno = ENOLCK;
    return -1;
  }
  if (mode != nullptr && std::strcmp(mode, "apart") == 0) return 0;
  using Flock = int (*)(int, int);
  static const auto real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  return real(fd, operation);
}

extern "C" int gethostname(char* name, size_t length) {
  if (const char* host = std::getenv("VESPERLINE_TEST_HOST"); host != nullptr) {
    if (std::strlen(host) + 1 > length) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::strcpy(name, host);
    return 0;
  }
  using GetHostName = int (*)(char*, size_t);
  static const auto real = reinterpret_cast<GetHostName>(dlsym(RTLD_NEXT, "gethostname"));
  return real(name, length);
}

// Preloaded into the program by the tests of the checked rewrite's swap, to land another
// program's save at the worst moments and to fail the swap back:
// - VESPERLINE_TEST_SAVES=<file>[:<file>]: the other program's saves; the first is renamed
//   over the file just before the first swap of two names, the second (saved-again) just
//   before the second swap;
// - VESPERLINE_TEST_SWAP=put-back-fails: the second swap (the one that puts the other save
//   back) fails with EIO; saved-again: it lands the second save first, then swaps;
//   nothing-holds: the second swap fails, and so does every rename that gives a file a new
//   name without replacing one (the kept name).
// Built without the sanitizers, so that the sanitized builds of the program can load it.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The n-th save named in VESPERLINE_TEST_SAVES, or empty.
std::string save(int n) {
  const char* all = std::getenv("VESPERLINE_TEST_SAVES");
  std::string list = all != nullptr ? all : "";
  for (int i = 0; i < n; ++i) {
    const auto colon = list.find(':');
    list = colon == std::string::npos ? "" : list.substr(colon + 1);
  }
  return list.substr(0, list.find(':'));
}

bool mode(const char* name) {
  const char* m = std::getenv("VESPERLINE_TEST_SWAP");
  return m != nullptr && std::strcmp(m, name) == 0;
}

}  // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  using RenameAt2 = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto real = reinterpret_cast<RenameAt2>(dlsym(RTLD_NEXT, "renameat2"));
  if (std::getenv("VESPERLINE_TEST_SWAP") == nullptr) return real(olddirfd, oldpath, newdirfd, newpath, flags);
  if ((flags & RENAME_NOREPLACE) != 0 && mode("nothing-holds")) {
    errno = EIO;
    return -1;
  }
  if ((flags & RENAME_EXCHANGE) != 0) {
    static int swaps = 0;
    ++swaps;
    if (swaps == 1) {
      ::rename(save(0).c_str(), newpath);
    } else if (swaps == 2 && mode("saved-again")) {
      ::rename(save(1).c_str(), newpath);
    } else if (swaps == 2) {
      errno = EIO;
      return -1;
    }
  }
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

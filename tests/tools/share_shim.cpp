// Preloaded into the program by the tests that give a config's folder what a network
// share's server gives it:
// - VESPERLINE_TEST_SHARE=<folder> (absolute, its links resolved) and
//   VESPERLINE_TEST_SHARE_CLOCK=<seconds>: the folder's clock runs that many seconds ahead
//   of this computer's (behind when negative), as the server that stamps its files keeps
//   it: every time read from a file there is that far off this computer's clock, a time
//   set there explicitly is taken as the server's, and one set to "now" is the server's now;
// - VESPERLINE_TEST_SHARE_SWAPS=none: two names in the folder cannot be swapped, nor a
//   name given without replacing one (renameat2 with a flag fails with EINVAL);
// - VESPERLINE_TEST_SLOW_RENAME_MS=<ms>: a rename onto a name in the folder waits that long
//   first, as a writer slowed between its check and its rename would.
// Built without the sanitizers, so that the sanitized builds of the program can load it.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char* share() {
  const char* folder = std::getenv("VESPERLINE_TEST_SHARE");
  return folder != nullptr && *folder != '\0' ? folder : nullptr;
}

long skewSec() {
  const char* text = std::getenv("VESPERLINE_TEST_SHARE_CLOCK");
  return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
}

bool insideShare(const std::string& path) {
  const char* folder = share();
  if (folder == nullptr) return false;
  const std::size_t n = std::strlen(folder);
  return path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/');
}

std::string absolute(int dirfd, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/') return path;
  char base[PATH_MAX] = {};
  if (dirfd == AT_FDCWD) {
    if (::getcwd(base, sizeof base) == nullptr) return {};
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    if (::readlink(link.c_str(), base, sizeof base - 1) < 0) return {};
  }
  return std::string(base) + "/" + path;
}

bool fdInsideShare(int fd) {
  if (share() == nullptr) return false;
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (::readlink(link.c_str(), target, sizeof target - 1) < 0) return false;
  return insideShare(target);
}

bool pathInsideShare(int dirfd, const char* path) { return share() != nullptr && insideShare(absolute(dirfd, path)); }

// The file an *at call names: the descriptor itself for an empty path.
bool atInsideShare(int dirfd, const char* path, int flags) {
  const bool empty = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0';
  return empty ? fdInsideShare(dirfd) : pathInsideShare(dirfd, path);
}

template <class Stat>
void shift(Stat* st) {
  const long skew = skewSec();
  st->st_atim.tv_sec += skew;
  st->st_mtim.tv_sec += skew;
  st->st_ctim.tv_sec += skew;
}

void shiftStatx(struct statx* st) {
  const long skew = skewSec();
  st->stx_atime.tv_sec += skew;
  st->stx_mtime.tv_sec += skew;
  st->stx_ctime.tv_sec += skew;
  st->stx_btime.tv_sec += skew;
}

// The times as this computer's clock keeps them: a time the server would store is that
// far off; "now" and "leave" stay.
bool toLocal(const struct timespec* in, struct timespec* out) {
  if (in == nullptr) return false;
  for (int i = 0; i < 2; ++i) {
    out[i] = in[i];
    if (in[i].tv_nsec != UTIME_NOW && in[i].tv_nsec != UTIME_OMIT) out[i].tv_sec -= skewSec();
  }
  return true;
}

void slowRename(const char* newpath, int dirfd = AT_FDCWD) {
  const char* ms = std::getenv("VESPERLINE_TEST_SLOW_RENAME_MS");
  if (ms == nullptr || !pathInsideShare(dirfd, newpath)) return;
  const long wait = std::strtol(ms, nullptr, 10);
  const struct timespec pause = {wait / 1000, (wait % 1000) * 1'000'000};
  ::nanosleep(&pause, nullptr);
}

}  // namespace

// What a stat call answered, its times as the server's clock has them when the file lies
// in the share: named by a path, by a descriptor, or by an *at call.
template <class Stat>
int byPath(int r, int dirfd, const char* path, Stat* st) {
  if (r == 0 && pathInsideShare(dirfd, path)) shift(st);
  return r;
}
template <class Stat>
int byFd(int r, int fd, Stat* st) {
  if (r == 0 && fdInsideShare(fd)) shift(st);
  return r;
}
template <class Stat>
int byAt(int r, int dirfd, const char* path, int flags, Stat* st) {
  if (r == 0 && atInsideShare(dirfd, path, flags)) shift(st);
  return r;
}

extern "C" {

int stat(const char* path, struct stat* st) {
  static const auto next = real<int (*)(const char*, struct stat*)>("stat");
  return byPath(next(path, st), AT_FDCWD, path, st);
}

int lstat(const char* path, struct stat* st) {
  static const auto next = real<int (*)(const char*, struct stat*)>("lstat");
  return byPath(next(path, st), AT_FDCWD, path, st);
}

int fstat(int fd, struct stat* st) {
  static const auto next = real<int (*)(int, struct stat*)>("fstat");
  return byFd(next(fd, st), fd, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  static const auto next = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return byAt(next(dirfd, path, st, flags), dirfd, path, flags, st);
}

int stat64(const char* path, struct stat64* st) {
  static const auto next = real<int (*)(const char*, struct stat64*)>("stat64");
  return byPath(next(path, st), AT_FDCWD, path, st);
}

int lstat64(const char* path, struct stat64* st) {
  static const auto next = real<int (*)(const char*, struct stat64*)>("lstat64");
  return byPath(next(path, st), AT_FDCWD, path, st);
}

int fstat64(int fd, struct stat64* st) {
  static const auto next = real<int (*)(int, struct stat64*)>("fstat64");
  return byFd(next(fd, st), fd, st);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  static const auto next = real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return byAt(next(dirfd, path, st, flags), dirfd, path, flags, st);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
  static const auto next = real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  const int r = next(dirfd, path, flags, mask, st);
  if (r == 0 && atInsideShare(dirfd, path, flags)) shiftStatx(st);
  return r;
}

int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  static const auto next = real<int (*)(int, const char*, const struct timespec*, int)>("utimensat");
  struct timespec local[2];
  if (pathInsideShare(dirfd, path) && toLocal(times, local)) return next(dirfd, path, local, flags);
  return next(dirfd, path, times, flags);
}

int futimens(int fd, const struct timespec times[2]) {
  static const auto next = real<int (*)(int, const struct timespec*)>("futimens");
  struct timespec local[2];
  if (fdInsideShare(fd) && toLocal(times, local)) return next(fd, local);
  return next(fd, times);
}

int rename(const char* oldpath, const char* newpath) {
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  slowRename(newpath);
  return next(oldpath, newpath);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
  slowRename(newpath, newdirfd);
  return next(olddirfd, oldpath, newdirfd, newpath);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  const char* swaps = std::getenv("VESPERLINE_TEST_SHARE_SWAPS");
  if (flags != 0 && swaps != nullptr && std::strcmp(swaps, "none") == 0 && pathInsideShare(newdirfd, newpath)) {
    errno = EINVAL;
    return -1;
  }
  slowRename(newpath, newdirfd);
  return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

}  // extern "C"

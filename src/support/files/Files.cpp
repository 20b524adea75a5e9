#include "support/files/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "support/text/UnicodeCase.h"

namespace vesperline::files {

namespace {

std::string platformMessage(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

void syncFolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the rename itself already happened
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The path with '/' as '\', separator runs folded (the opening pair of a network path
// kept), no trailing separator and ASCII letters lower-cased. Windows folds case beyond
// ASCII too; paths written by programs come as the file system gives them, so ASCII covers the
// forms that differ in practice.
std::string windowsPathKey(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  std::size_t i = 0;
  if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
    out += "\\\\";
    i = 2;
    while (i < p.size() && isSeparator(p[i])) ++i;
  }
  for (; i < p.size(); ++i) {
    const char c = p[i];
    if (isSeparator(c)) {
      if (!out.empty() && out.back() == '\\') continue;  // a run counts as one
      out += '\\';
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  while (out.size() > 1 && out.back() == '\\' && out != "\\\\") out.pop_back();
  return out;
}

}  // namespace

bool sameWindowsPath(std::string_view a, std::string_view b) { return windowsPathKey(a) == windowsPathKey(b); }

namespace {

// The whole content of the open file, which must be a regular file of at most
// `maxBytes` (it may grow while it is read: the bound holds for what is read).
std::string readRegular(Fd& fd, std::uintmax_t maxBytes) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw FileError(platformMessage(errno));
  if (S_ISDIR(st.st_mode)) throw FileError(platformMessage(EISDIR));
  if (!S_ISREG(st.st_mode)) throw NotAnInputError("not a regular file (a device, a FIFO or a socket); it is not read");
  const auto tooLarge = [&] {
    constexpr std::uintmax_t MIB = std::uintmax_t{1} << 20;
    const std::string bound = maxBytes % MIB == 0 ? std::to_string(maxBytes / MIB) + " MiB"
                                                  : std::to_string(maxBytes) + " bytes";
    return NotAnInputError("larger than " + bound + ", more than any such file holds; it is not read");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) throw tooLarge();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(platformMessage(errno));
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) throw tooLarge();
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a waiting lock asks again: short beside a rewrite, which takes milliseconds.
constexpr std::chrono::milliseconds LOCK_POLL{5};

// Whether the open file and the name are one file; `followLinks` looks through a link
// at the name.
bool sameFileAs(int fd, const std::filesystem::path& path, bool followLinks) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return false;
  const int r = followLinks ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
  return r == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

enum class LockTry { HELD, BUSY, NO_LOCKS };

// An exclusive flock on the open file, asked again until the deadline. flock belongs to
// the open file description: a second holder in this process waits like another
// process would, and a dead process's lock goes with it. NO_LOCKS: the file system keeps
// none.
LockTry lockUntil(int fd, SteadyClock::time_point deadline) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockTry::NO_LOCKS;
    if (SteadyClock::now() >= deadline) return LockTry::BUSY;
    std::this_thread::sleep_for(LOCK_POLL);
  }
  return LockTry::HELD;
}

// The open, locked file the path names, or -1 when another holder kept it past the
// deadline. A writer may rename a new file over the path while this one waits: the lock
// would then guard a file no one reads any more, so it is taken again on the new one.
int lockNamedFile(const std::filesystem::path& path, SteadyClock::time_point deadline) {
  while (true) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) throw NoSuchFileError(path.string());
      throw FileError(platformMessage(errno));
    }
    const LockTry got = lockUntil(fd.get(), deadline);
    if (got == LockTry::BUSY) return -1;
    if (got == LockTry::NO_LOCKS || sameFileAs(fd.get(), path, true)) return fd.release();
  }
}

}  // namespace

std::optional<FileLock> FileLock::lock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  const int fd = lockNamedFile(path, SteadyClock::now() + wait);
  if (fd < 0) return std::nullopt;
  return FileLock(path, fd);
}

bool FileLock::follow(std::chrono::milliseconds wait) {
  if (sameFileAs(fd_, path_, true)) return true;
  const int fd = lockNamedFile(path_, SteadyClock::now() + wait);
  if (fd < 0) return false;
  ::close(fd_);
  fd_ = fd;
  return true;
}

std::string FileLock::read(std::uintmax_t maxBytes) const {
  Fd view(::dup(fd_));
  if (view.get() < 0) throw FileError(platformMessage(errno));
  return readRegular(view, maxBytes);
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last handle releases the lock
}

std::string readFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw FileError(platformMessage(errno));
  return readRegular(fd, maxBytes);
}

namespace {

// Writes all of `content`, then flushes and closes the file.
void writeAllAndClose(Fd& fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(platformMessage(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) throw FileError(platformMessage(errno));
  if (::close(fd.release()) != 0) throw FileError(platformMessage(errno));
}

}  // namespace

void writeFileDurably(const std::filesystem::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw FileError(platformMessage(errno));
  writeAllAndClose(fd, content);
}

void copyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to, std::uintmax_t maxBytes) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT) throw NoSuchFileError(from.string());
    if (errno == ELOOP) throw FileError(from.string() + " is a symbolic link; it is not followed");
    throw FileError(from.string() + ": " + platformMessage(errno));
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw FileError(from.string() + ": " + platformMessage(errno));
  if (!S_ISREG(st.st_mode)) throw FileError(from.string() + " is not a regular file");
  const auto tooLarge = [&] {
    return FileTooLargeError(from.string() + " is larger than " + std::to_string(maxBytes) +
                             " bytes; it is not copied");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) throw tooLarge();
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throw FileError(to.string() + ": " + platformMessage(errno));
  std::string chunk(std::size_t{1} << 20, '\0');
  std::uintmax_t copied = 0;
  while (true) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(from.string() + ": " + platformMessage(errno));
    }
    if (n == 0) break;
    copied += static_cast<std::uintmax_t>(n);
    if (copied > maxBytes) throw tooLarge();  // it grew while it was copied
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(out.get(), chunk.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw FileError(to.string() + ": " + platformMessage(errno));
      }
      done += static_cast<std::size_t>(w);
    }
  }
  writeAllAndClose(out, {});
}

MoveOutcome moveAtomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) {
    syncFolderOf(to);
    return MoveOutcome::MOVED;
  }
  const int err = errno;
  if (err == EXDEV || err == ENOTSUP || err == EOPNOTSUPP) return MoveOutcome::ATOMIC_UNSUPPORTED;
  throw FileError(platformMessage(err));
}

void appendLine(const std::filesystem::path& path, std::string_view line) {
  const auto fail = [&](int err) {
    if (err == ENOENT) throw NoSuchFileError(path.string());
    throw FileError(platformMessage(err));
  };
  Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (fd.get() < 0) fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(errno);
  if (!S_ISREG(st.st_mode)) throw FileError(path.string() + " is not a regular file");
  std::string text;
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd.get(), &last, 1, st.st_size - 1) != 1) fail(errno != 0 ? errno : EIO);
    if (last != '\n') text += '\n';
  }
  text += line;
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) fail(errno);
}

void deleteIfExists(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

bool present(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool namePresent(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path p = path;
  p += std::string(suffix);
  return p;
}

namespace {

// The file a path names, through any chain of symbolic links (the path itself when it
// is no link, or names nothing yet).
std::filesystem::path linkTarget(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) throw FileError(ec.message());
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  throw FileError(platformMessage(ELOOP));
}

// What the replacement takes over from the file it replaces.
struct Ownership {
  mode_t mode = 0644;  // less the umask unless `exact`
  bool exact = false;
  std::optional<std::pair<uid_t, gid_t>> owner;  // root only
};

Ownership ownershipOf(const std::filesystem::path& target, NewFile newFile) {
  Ownership o;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    o.mode = st.st_mode & 0777;
    o.exact = true;
    if (::geteuid() == 0) o.owner = std::pair{st.st_uid, st.st_gid};
    return o;
  }
  if (newFile == NewFile::PRIVATE) o.mode = 0600;
  return o;
}

constexpr std::size_t TEMP_TAG_DIGITS = 16;

// Whether `name` is "<stem><16 hex digits>.tmp", the name of one of our temps.
bool isTempName(std::string_view name, std::string_view stem) {
  constexpr std::string_view END = ".tmp";
  if (name.size() != stem.size() + TEMP_TAG_DIGITS + END.size()) return false;
  if (name.substr(0, stem.size()) != stem || name.substr(name.size() - END.size()) != END) return false;
  for (const char c : name.substr(stem.size(), TEMP_TAG_DIGITS)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes the temp at `path` when no writer holds its lock: a regular file only, never
// through a link, and only the file the lock was taken on.
void removeIfAbandoned(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Busy: its writer lives. Any other failure: the file system keeps no locks, and a
  // live writer cannot be told from a dead one.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (sameFileAs(fd.get(), path, false)) ::unlink(path.c_str());
}

// Removes the temps that killed writers left beside the target: ours, named
// "<stem><16 hex digits>.tmp", and `fixedName` when not empty.
void removeAbandonedTemps(const std::filesystem::path& folder, std::string_view stem, std::string_view fixedName) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isTempName(name, stem) || (!fixedName.empty() && name == fixedName)) removeIfAbandoned(it->path());
  }
}

// A temp file of our own beside the target, created exclusively and never through a
// link, and locked by this writer until it is renamed or removed.
class OwnTemp {
 public:
  // Named "<target>.<random>.tmp", or "<prefix><random>.tmp" beside the target when a
  // prefix is given. Abandoned temps of the same names go first.
  OwnTemp(const std::filesystem::path& target, const Ownership& ownership, std::string_view prefix = {}) {
    const std::string fileName = target.filename().string();
    if (prefix.empty()) {
      removeAbandonedTemps(target.parent_path(), fileName + ".", fileName + ".tmp");
    } else {
      removeAbandonedTemps(target.parent_path(), prefix, {});
    }
    static std::atomic<std::uint64_t> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::uint64_t tag = (static_cast<std::uint64_t>(random()) << 32) ^ random() ^
                                (counter.fetch_add(1) << 20) ^ static_cast<std::uint64_t>(::getpid());
      char middle[32];
      std::snprintf(middle, sizeof middle, "%016llx.tmp", static_cast<unsigned long long>(tag));
      std::filesystem::path candidate = prefix.empty() ? withSuffix(target, std::string(".") + middle)
                                                       : target.parent_path() / (std::string(prefix) + middle);
      // An old file's mode is set exactly below; until then no one else may read.
      const mode_t initial = ownership.exact ? 0600 : ownership.mode;
      Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, initial));
      if (fd.get() < 0) {
        if (errno != EEXIST) throw FileError(platformMessage(errno));
        continue;
      }
      // Another writer's sweep may take the file between its creation and this lock and
      // remove it: the lock is then on a file without a name, and a new one is made.
      while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
      if (!sameFileAs(fd.get(), candidate, false)) continue;
      fd_ = fd.release();
      path_ = std::move(candidate);
      break;
    }
    if (fd_ < 0) throw FileError(platformMessage(EEXIST));
    // The mode given to open is reduced by the umask; an old file's is kept exactly.
    if (ownership.exact && ::fchmod(fd_, ownership.mode) != 0) {
      const int err = errno;
      ::unlink(path_.c_str());  // no destructor runs for a constructor that throws
      ::close(fd_);
      fail(err);
    }
  }
  ~OwnTemp() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());  // ours: created exclusively above
    if (lockFd_ >= 0) ::close(lockFd_);           // the name is gone: the lock may go
  }
  OwnTemp(const OwnTemp&) = delete;
  OwnTemp& operator=(const OwnTemp&) = delete;

  void write(std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  void chown(const Ownership& o) {
    if (o.owner && ::fchown(fd_, o.owner->first, o.owner->second) != 0) fail(errno);
  }
  // Flushes and closes the file; after this only `moveOver` remains. The lock stays on a
  // second handle until the temp's name is gone, so no sweep takes it meanwhile.
  void finish() {
    if (::fsync(fd_) != 0) fail(errno);
    lockFd_ = ::dup(fd_);
    if (lockFd_ < 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
  }
  // Renames the finished file over `target`; the temp is then gone.
  MoveOutcome moveOver(const std::filesystem::path& target) {
    const MoveOutcome outcome = moveAtomically(path_, target);
    if (outcome == MoveOutcome::MOVED) path_.clear();
    return outcome;
  }
  // Links the finished file to `target` when nothing stands there; the temp itself is
  // removed by the destructor.
  CreateOutcome linkTo(const std::filesystem::path& target) {
    if (::link(path_.c_str(), target.c_str()) == 0) {
      syncFolderOf(target);
      return CreateOutcome::CREATED;
    }
    if (errno == EEXIST) return CreateOutcome::ALREADY_EXISTS;
    fail(errno);
  }

 private:
  [[noreturn]] void fail(int err) { throw FileError(platformMessage(err)); }

  int fd_ = -1;
  int lockFd_ = -1;  // the same open file as fd_: its lock lasts until this handle closes
  std::filesystem::path path_;
};

}  // namespace

namespace {

// Writes `content` to a temp file of our own beside `target` and renames it over it.
MoveOutcome replaceThroughTemp(const std::filesystem::path& target, std::string_view content, NewFile newFile,
                               std::string_view tempPrefix = {}) {
  const Ownership ownership = ownershipOf(target, newFile);
  OwnTemp temp(target, ownership, tempPrefix);
  temp.write(content);
  temp.chown(ownership);
  temp.finish();
  return temp.moveOver(target);
}

// A rename within one folder that the file system still cannot do (a file mounted on
// its own): copying would write the user's file in place, so the replacement stops.
[[noreturn]] void cannotRename() { throw FileError("the file system cannot replace the file by renaming it"); }

}  // namespace

void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (replaceThroughTemp(linkTarget(to), readFile(from), NewFile::SHARED) != MoveOutcome::MOVED) cannotRename();
  deleteIfExists(from);
}

void replaceFile(const std::filesystem::path& path, std::string_view content, NewFile newFile,
                 std::string_view tempPrefix) {
  if (replaceThroughTemp(linkTarget(path), content, newFile, tempPrefix) != MoveOutcome::MOVED) cannotRename();
}

CreateOutcome createWhole(const std::filesystem::path& path, std::string_view content, std::string_view tempPrefix) {
  OwnTemp temp(path, Ownership{}, tempPrefix);
  temp.write(content);
  temp.finish();
  return temp.linkTo(path);
}

std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::filesystem::path homeFolder() {
  if (auto h = environment("HOME"); h && !h->empty()) return *h;
  if (auto h = environment("USERPROFILE"); h && !h->empty()) return *h;
  return std::filesystem::current_path();
}

std::filesystem::path userConfigFolder() {
  // Relative values are to be ignored, as the base-directory convention says.
  if (auto x = environment("XDG_CONFIG_HOME"); x && std::filesystem::path(*x).is_absolute()) return *x;
  return homeFolder() / ".config";
}

std::filesystem::path absoluteNormal(const std::filesystem::path& path) {
  std::filesystem::path out = std::filesystem::absolute(path).lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
  return text::equalsIgnoreCase(a.string(), b.string());
#else
  return a.native() == b.native();
#endif
}

}  // namespace vesperline::files

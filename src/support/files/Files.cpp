#include "support/files/Files.h"

#include <fcntl.h>
#include <sys/poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "support/files/FileHandles.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::files {

std::string platformMessage(int err) { return std::strerror(err); }

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

void syncFolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the rename itself already happened
}

bool sameFileAs(int fd, const std::filesystem::path& path, bool followLinks) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return false;
  const int r = followLinks ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
  return r == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::int64_t modifiedNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool sameState(const struct stat& st, const FileSeen& seen) {
  return static_cast<std::uint64_t>(st.st_dev) == seen.device && static_cast<std::uint64_t>(st.st_ino) == seen.inode &&
         static_cast<std::int64_t>(st.st_size) == seen.size && modifiedNs(st) == seen.modifiedNs;
}

FileSeen stateOf(const struct stat& st) {
  FileSeen seen;
  seen.device = static_cast<std::uint64_t>(st.st_dev);
  seen.inode = static_cast<std::uint64_t>(st.st_ino);
  seen.size = static_cast<std::int64_t>(st.st_size);
  seen.modifiedNs = modifiedNs(st);
  return seen;
}

namespace {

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

NotAnInputError largerThan(std::uintmax_t maxBytes) {
  constexpr std::uintmax_t MIB = std::uintmax_t{1} << 20;
  const std::string bound =
      maxBytes % MIB == 0 ? std::to_string(maxBytes / MIB) + " MiB" : std::to_string(maxBytes) + " bytes";
  return NotAnInputError("larger than " + bound + ", more than any such file holds; it is not read");
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " seconds";
  return std::to_string(d.count()) + " ms";
}

// A regular file of at most `maxBytes` (it may grow while it is read: the bound holds for
// what is read).
std::string readRegular(const Fd& fd, const struct stat& st, std::uintmax_t maxBytes) {
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) throw largerThan(maxBytes);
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
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) throw largerThan(maxBytes);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A stream to its end: each read waits for bytes at most `silence`. A FIFO opened without
// blocking reads as ended while no writer has come yet, so the wait comes before each read.
std::string readStream(const Fd& fd, std::uintmax_t maxBytes, std::chrono::milliseconds silence) {
  std::string out;
  char buf[65536];
  while (true) {
    pollfd ask{fd.get(), POLLIN, 0};
    const int ready = ::poll(&ask, 1, static_cast<int>(silence.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw FileError(platformMessage(errno));
    }
    if (ready == 0) throw NotAnInputError("a stream that gave nothing for " + durationText(silence) + "; it is not read");
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw FileError(platformMessage(errno));
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) throw largerThan(maxBytes);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string readOpen(const Fd& fd, std::uintmax_t maxBytes, Streams streams, std::chrono::milliseconds silence) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw FileError(platformMessage(errno));
  if (S_ISDIR(st.st_mode)) throw FileError(platformMessage(EISDIR));
  if (S_ISREG(st.st_mode)) return readRegular(fd, st, maxBytes);
  if (streams == Streams::REFUSE) {
    throw NotAnInputError("not a regular file (a pipe, a FIFO, a device or a socket); it is not read");
  }
  return readStream(fd, std::min(maxBytes, MAX_STREAM_BYTES), silence);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a waiting lock asks again: short beside a rewrite, which takes milliseconds.
constexpr std::chrono::milliseconds LOCK_POLL{5};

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

// The open file the path names, locked unless the file system keeps no locks; fd -1 when
// another holder kept it past the deadline. A writer may rename a new file over the path
// while this one waits: the lock would then guard a file no one reads any more, so it is
// taken again on the new one.
struct NamedLock {
  int fd = -1;
  bool locked = false;
};

NamedLock lockNamedFile(const std::filesystem::path& path, SteadyClock::time_point deadline) {
  while (true) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) throw NoSuchFileError(path.string());
      throw FileError(platformMessage(errno));
    }
    const LockTry got = lockUntil(fd.get(), deadline);
    if (got == LockTry::BUSY) return {};
    if (got == LockTry::NO_LOCKS) return {fd.release(), false};
    if (sameFileAs(fd.get(), path, true)) return {fd.release(), true};
  }
}

}  // namespace

std::optional<FileLock> FileLock::lock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  const NamedLock got = lockNamedFile(path, SteadyClock::now() + wait);
  if (got.fd < 0) return std::nullopt;
  return FileLock(path, got.fd, got.locked);
}

bool FileLock::follow(std::chrono::milliseconds wait) {
  if (sameFileAs(fd_, path_, true)) return true;
  const NamedLock got = lockNamedFile(path_, SteadyClock::now() + wait);
  if (got.fd < 0) return false;
  ::close(fd_);
  fd_ = got.fd;
  locked_ = got.locked;
  return true;
}

std::string FileLock::read(std::uintmax_t maxBytes) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw FileError(platformMessage(errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    throw NotAnInputError("not a regular file (a pipe, a FIFO, a device or a socket), so it cannot be replaced; it is "
                          "not read");
  }
  return readOpen(Fd(::dup(fd_)), maxBytes, Streams::REFUSE);
}

FileSeen FileLock::readSeen(std::uintmax_t maxBytes) const {
  // A writer that saves in place may be at work meanwhile: the state is taken before and
  // after the bytes, and the read is done again until the two agree. Where they never do,
  // the state after is kept, and the check before the rename refuses.
  FileSeen seen;
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat before {};
    if (::fstat(fd_, &before) != 0) throw FileError(platformMessage(errno));
    std::string bytes = read(maxBytes);
    struct stat after {};
    if (::fstat(fd_, &after) != 0) throw FileError(platformMessage(errno));
    seen = stateOf(after);
    seen.bytes = std::move(bytes);
    if (sameState(before, seen) && seen.size == static_cast<std::int64_t>(seen.bytes.size())) break;
  }
  return seen;
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), locked_(other.locked_) {
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    locked_ = other.locked_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last handle releases the lock
}

namespace {

// The streams this process read to their end, by which stream it was (device, inode and
// the time of its last change, which a later writer moves on), so that a stream named
// twice (a config read by several readers, `<(...)`) reads the same both times.
class StreamsRead {
 public:
  std::optional<std::string> find(const struct stat& st) {
    const std::lock_guard lock(mutex_);
    const auto it = read_.find(keyOf(st));
    if (it == read_.end()) return std::nullopt;
    return it->second;
  }
  void keep(const struct stat& st, const std::string& bytes) {
    const std::lock_guard lock(mutex_);
    read_[keyOf(st)] = bytes;
  }

 private:
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;
  static Key keyOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
  }
  std::mutex mutex_;
  std::map<Key, std::string> read_;
};

StreamsRead& streamsRead() {
  static StreamsRead* read = new StreamsRead();  // never destroyed: read at exit too
  return *read;
}

}  // namespace

std::size_t nameLimitOf(const std::filesystem::path& folder) {
  constexpr std::size_t USUAL_NAME_MAX = 255;
  const long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : USUAL_NAME_MAX;
}

std::string readFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw FileError(platformMessage(errno));
  return readOpen(fd, maxBytes, Streams::REFUSE);
}

std::string readInput(const std::filesystem::path& path, std::uintmax_t maxBytes, std::chrono::milliseconds silence) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw FileError(platformMessage(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw FileError(platformMessage(errno));
  const bool stream = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  if (stream) {
    if (auto seen = streamsRead().find(st)) {
      if (seen->size() > maxBytes) throw largerThan(maxBytes);
      return std::move(*seen);
    }
  }
  std::string bytes = readOpen(fd, maxBytes, Streams::READ, silence);
  if (stream && ::fstat(fd.get(), &st) == 0) streamsRead().keep(st, bytes);
  return bytes;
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

namespace {

// A file read where others may plant names: opened without following a symbolic link (so
// a link never makes us read a file outside the folder) and without waiting on a named
// pipe, and only when it is a regular file; `st` is what it then is.
Fd openRegularSource(const std::filesystem::path& from, struct stat& st) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT) throw NoSuchFileError(from.string());
    if (errno == ELOOP) throw FileError(from.string() + " is a symbolic link; it is not followed");
    throw FileError(from.string() + ": " + platformMessage(errno));
  }
  if (::fstat(in.get(), &st) != 0) throw FileError(from.string() + ": " + platformMessage(errno));
  if (!S_ISREG(st.st_mode)) throw FileError(from.string() + " is not a regular file");
  return in;
}

std::string headOfOpen(const Fd& in, std::size_t bytes, const std::filesystem::path& from) {
  std::string head(bytes, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(in.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(from.string() + ": " + platformMessage(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

}  // namespace

std::string readHead(const std::filesystem::path& path, std::size_t bytes) {
  struct stat st {};
  const Fd in = openRegularSource(path, st);
  return headOfOpen(in, bytes, path);
}

void copyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to, std::uintmax_t maxBytes,
                     const CopyLength& length) {
  struct stat st {};
  const Fd in = openRegularSource(from, st);
  const auto tooLarge = [&] {
    return FileTooLargeError(from.string() + " is larger than " + std::to_string(maxBytes) +
                             " bytes; it is not copied");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) throw tooLarge();
  std::uintmax_t wanted = UINTMAX_MAX;
  if (length.bytesToCopy) {
    wanted = length.bytesToCopy(headOfOpen(in, length.headBytes, from), static_cast<std::uintmax_t>(st.st_size));
  }
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throw FileError(to.string() + ": " + platformMessage(errno));
  std::string chunk(std::size_t{1} << 20, '\0');
  std::uintmax_t copied = 0;
  while (copied < wanted) {
    const ssize_t n = ::read(in.get(), chunk.data(),
                             static_cast<std::size_t>(std::min<std::uintmax_t>(chunk.size(), wanted - copied)));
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

#include "support/files/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "support/hash/Sha256.h"
#include "support/platform/Platform.h"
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
  Fd view(::dup(fd_));
  if (view.get() < 0) throw FileError(platformMessage(errno));
  return readRegular(view, maxBytes);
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

void copyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to, std::uintmax_t maxBytes,
                     const CopyLength& length) {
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
  std::uintmax_t wanted = UINTMAX_MAX;
  if (length.bytesToCopy) {
    std::string head(length.headBytes, '\0');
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
    wanted = length.bytesToCopy(head, static_cast<std::uintmax_t>(st.st_size));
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
constexpr std::size_t HOST_TAG_DIGITS = 8;
constexpr std::string_view TEMP_END = ".tmp";
// How old another computer's temp must be before it is taken for a leftover: no write
// keeps one anywhere near that long.
constexpr auto FOREIGN_TEMP_AGE = std::chrono::hours(1);

bool isHex(std::string_view s) {
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return !s.empty();
}

}  // namespace

// The computer id of the per-user folder would not do: a copied folder brings the id of
// the computer it came from.
const std::string& hostTag() {
  static const std::string tag = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string seed(host);
    for (const char* idFile : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      try {
        seed += '\n' + readFile(idFile, 4096);
        break;
      } catch (const FileError&) {
        // the next place, else the host name alone
      }
    }
    return hash::sha256Hex(seed).substr(0, HOST_TAG_DIGITS);
  }();
  return tag;
}

namespace {

// Who wrote a temp of ours, as its name tells: "<stem><16 hex digits>.<host tag>-<process
// id>.tmp", or "<stem><16 hex digits>.tmp" from a version that wrote no writer.
struct TempWriter {
  std::string host;      // empty: not written
  std::int64_t pid = 0;  // 0: not written
};

// The writer "<host tag>-<process id>" names, as this computer's writers name themselves
// (writerTag), or none for any other text.
std::optional<TempWriter> writerNamed(std::string_view text) {
  if (text.size() < HOST_TAG_DIGITS + 2 || text[HOST_TAG_DIGITS] != '-') return std::nullopt;
  const std::string_view host = text.substr(0, HOST_TAG_DIGITS);
  const std::string_view pid = text.substr(HOST_TAG_DIGITS + 1);
  if (!isHex(host) || pid.size() > 18 || pid.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return TempWriter{std::string(host), std::stoll(std::string(pid))};
}

// "<host tag>-<process id>" of this process (not kept: a forked child is another writer).
std::string writerTag() { return hostTag() + "-" + std::to_string(::getpid()); }

std::optional<TempWriter> tempWriterOf(std::string_view name, std::string_view stem) {
  if (name.size() < stem.size() + TEMP_TAG_DIGITS + TEMP_END.size() || !name.starts_with(stem) ||
      !name.ends_with(TEMP_END)) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - TEMP_END.size());
  if (!isHex(rest.substr(0, TEMP_TAG_DIGITS))) return std::nullopt;
  rest.remove_prefix(TEMP_TAG_DIGITS);
  if (rest.empty()) return TempWriter{};
  // ".<host tag>-<process id>"
  if (rest.empty() || rest[0] != '.') return std::nullopt;
  return writerNamed(rest.substr(1));
}

bool olderThan(const struct stat& st, std::chrono::seconds age) {
  return std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime) > age;
}

// Whether the writer of a file of ours (`st`) is gone: this computer's once its process
// no longer runs (or, its lock free, once a process id may have been given again), another
// computer's or an unknown one's once the file is older than `foreignAge`, since a lock
// may not reach across computers and a live writer there cannot be told from a dead one.
bool writerGone(const TempWriter& writer, const struct stat& st, bool lockFree, std::chrono::seconds foreignAge) {
  if (!writer.host.empty() && writer.host == hostTag()) {
    return !platform::processRunning(writer.pid) || (lockFree && olderThan(st, FOREIGN_TEMP_AGE));
  }
  return olderThan(st, foreignAge);
}

// The claim on replacing one version of a file, among the writers that check before they
// rename (replaceUnchanged): "<file name>.claim-<16 hex digits of the version's
// bytes>.tmp", created exclusively, which a create is on every file system and across
// computers where locks are not. It holds "<host tag>-<process id>": whose it is.
constexpr std::string_view CLAIM_INFIX = ".claim-";
// A claim is held only from just before a rename to just after it: one this old is a
// killed writer's even on another computer whose clock is off by some minutes.
constexpr auto CLAIM_AGE = std::chrono::minutes(10);

std::string claimStem(const std::filesystem::path& target) {
  return target.filename().string() + std::string(CLAIM_INFIX);
}

// The name a claim is written under before it is linked to the claim's own name:
// "<file name>.claim.<16 hex digits>.<host tag>-<process id>.tmp", a temp of its writer.
std::string claimTempStem(const std::filesystem::path& target) { return target.filename().string() + ".claim."; }

bool isClaimName(std::string_view name, std::string_view stem) {
  return name.size() == stem.size() + TEMP_TAG_DIGITS + TEMP_END.size() && name.starts_with(stem) &&
         name.ends_with(TEMP_END) && isHex(name.substr(stem.size(), TEMP_TAG_DIGITS));
}

// The writer a claim names in its content; an unreadable or garbled one names none.
TempWriter claimWriter(Fd& fd) {
  std::string text;
  try {
    text = readRegular(fd, 64);
  } catch (const FileError&) {
    return {};
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return writerNamed(text).value_or(TempWriter{});
}

// Removes the claim at `path` when its writer is gone.
void removeClaimIfAbandoned(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (writerGone(claimWriter(fd), st, false, CLAIM_AGE) && sameFileAs(fd.get(), path, false)) ::unlink(path.c_str());
}

// While it lives, this writer alone among those that check may replace the version of
// the file that `seen` describes; another that read the same version gets
// FileChangedError, as the file will have changed by the time it would rename.
class VersionClaim {
 public:
  VersionClaim(const std::filesystem::path& target, const FileSeen& seen)
      : path_(target.parent_path() / (claimStem(target) + versionTag(seen) + std::string(TEMP_END))) {
    const std::string owner = writerTag() + "\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (take(target, seen, owner)) return;
      removeClaimIfAbandoned(path_);  // a killed writer's: the version is free again
    }
    throw FileChangedError("another command was replacing it at the same moment");
  }
  ~VersionClaim() {
    if (sameFileAs(fd_, path_, false)) ::unlink(path_.c_str());
    ::close(fd_);
  }
  VersionClaim(const VersionClaim&) = delete;
  VersionClaim& operator=(const VersionClaim&) = delete;

 private:
  static std::string versionTag(const FileSeen& seen) {
    return hash::sha256Hex(seen.bytes).substr(0, TEMP_TAG_DIGITS);
  }

  // Takes the claim, or answers false when another writer holds it. The claim appears
  // with its writer already written in it: the content goes into a file of this
  // writer's own name, which is then linked to the claim's name (a link, like an
  // exclusive create, fails when the name exists). A writer killed in between leaves
  // only that file, whose name says whose it is, so the next writer's sweep takes it;
  // a claim created empty and then written would stand, naming no writer, until it is
  // old. Where the file system makes no hard links, the claim is created and written.
  bool take(const std::filesystem::path& target, const FileSeen& seen, const std::string& owner) {
    const std::filesystem::path own =
        target.parent_path() / (claimTempStem(target) + versionTag(seen) + "." + writerTag() + std::string(TEMP_END));
    const auto create = [&own] { return ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644); };
    int created = create();
    if (created < 0 && errno == EEXIST) {
      ::unlink(own.c_str());  // this writer's own name: a killed process's with the same id
      created = create();
    }
    if (created < 0) throw FileError(platformMessage(errno));
    Fd fd(created);
    writeOwner(fd, own, owner);
    if (::link(own.c_str(), path_.c_str()) == 0) {
      ::unlink(own.c_str());
      fd_ = fd.release();
      return true;
    }
    const int err = errno;
    ::unlink(own.c_str());
    if (err == EEXIST) return false;
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK && err != ENOSYS) {
      throw FileError(platformMessage(err));
    }
    return createAndWrite(owner);
  }

  bool createAndWrite(const std::string& owner) {
    Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
      if (errno == EEXIST) return false;
      throw FileError(platformMessage(errno));
    }
    writeOwner(fd, path_, owner);
    fd_ = fd.release();
    return true;
  }

  // Writes the claim's owner into the file just made at `path`; removes it when that fails.
  static void writeOwner(const Fd& fd, const std::filesystem::path& path, const std::string& owner) {
    if (::write(fd.get(), owner.data(), owner.size()) == static_cast<ssize_t>(owner.size())) return;
    const int err = errno;
    ::unlink(path.c_str());
    throw FileError(platformMessage(err != 0 ? err : EIO));
  }

  std::filesystem::path path_;
  int fd_ = -1;
};

// Removes the temp at `path` when its writer is gone: a regular file only, never through
// a link, never one whose lock is held, and only the file that was examined. `writer`
// none: a fixed name of ours, which is left only by a writer that is gone once its lock
// is free.
void removeIfAbandoned(const std::filesystem::path& path, const std::optional<TempWriter>& writer) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  bool lockFree = false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    lockFree = true;
  } else if (errno == EWOULDBLOCK) {
    return;  // its writer lives
  }
  // Otherwise the file system keeps no locks, and the lock tells nothing.
  const bool gone = writer ? writerGone(*writer, st, lockFree, FOREIGN_TEMP_AGE) : lockFree;
  if (gone && sameFileAs(fd.get(), path, false)) ::unlink(path.c_str());
}

// Removes the temps that killed writers left beside the target: ours, named after
// `stem`, and, for a checked rewrite of `target`, its fixed name and the claims.
void removeAbandonedTemps(const std::filesystem::path& target, std::string_view stem, bool checkedRewrite) {
  const std::filesystem::path folder = target.parent_path();
  const std::string fixedName = target.filename().string() + std::string(TEMP_END);
  const std::string claims = claimStem(target);
  const std::string claimTemps = claimTempStem(target);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (checkedRewrite && name == fixedName) {
      removeIfAbandoned(it->path(), std::nullopt);
    } else if (checkedRewrite && isClaimName(name, claims)) {
      removeClaimIfAbandoned(it->path());
    } else if (const auto claimTempWriter = checkedRewrite ? tempWriterOf(name, claimTemps) : std::nullopt) {
      removeIfAbandoned(it->path(), claimTempWriter);
    } else if (const auto writer = tempWriterOf(name, stem)) {
      removeIfAbandoned(it->path(), writer);
    }
  }
}

// A temp file of our own beside the target, created exclusively and never through a
// link, and locked by this writer until it is renamed or removed.
class OwnTemp {
 public:
  // Named "<target>.<random>.<host tag>-<pid>.tmp", or "<prefix><random>.<host
  // tag>-<pid>.tmp" beside the target when a prefix is given. Abandoned temps of the same
  // names go first, and "<target>.tmp" and abandoned claims with them when
  // `sweepFixedName` (a checked rewrite).
  OwnTemp(const std::filesystem::path& target, const Ownership& ownership, std::string_view prefix = {},
          bool sweepFixedName = false) {
    const std::string fileName = target.filename().string();
    const std::string stem = prefix.empty() ? fileName + "." : std::string(prefix);
    removeAbandonedTemps(target, stem, sweepFixedName);
    static std::atomic<std::uint64_t> counter{0};
    std::random_device random;
    const std::string writer = "." + writerTag() + std::string(TEMP_END);
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::uint64_t tag = (static_cast<std::uint64_t>(random()) << 32) ^ random() ^
                                (counter.fetch_add(1) << 20) ^ static_cast<std::uint64_t>(::getpid());
      char middle[32];
      std::snprintf(middle, sizeof middle, "%016llx", static_cast<unsigned long long>(tag));
      std::filesystem::path candidate = target.parent_path() / (stem + middle + writer);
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
  // Puts the finished file in the place of `target` while that still is the file `seen`
  // describes. Where the file system can swap two names in one step, the swap hands back
  // the file it displaced: when that is not the one read (another program renamed its
  // file over the target after the check), the swap is undone and FileChangedError
  // thrown, so that even the moment between a check and a rename is closed. Elsewhere
  // (network shares and most mounts of user space) a rename follows the check.
  MoveOutcome exchangeOver(const std::filesystem::path& target, const FileSeen& seen) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      const int err = errno;
      if (err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV) {
        return moveOver(target);
      }
      fail(err);
    }
    struct stat displaced {};
    if (::lstat(path_.c_str(), &displaced) == 0 && sameState(displaced, seen)) {
      ::unlink(path_.c_str());  // the file that was read, now under the temp's name
      path_.clear();
      syncFolderOf(target);
      return MoveOutcome::MOVED;
    }
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      // The other writer's file stays under the temp's name rather than be removed.
      const int err = errno;
      const std::string kept = path_.string();
      path_.clear();
      throw FileError(platformMessage(err) + "; the file another program saved meanwhile is kept as " + kept);
    }
    throw FileChangedError("it was changed by another program while this command ran");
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

// Throws FileChangedError unless `target` still is the file `seen` describes. The bytes
// are compared first and the name's state last, right before the caller's rename, so
// that as little time as can be lies between the check and the rename.
void requireUnchanged(const std::filesystem::path& target, const FileSeen& seen) {
  const auto changed = [] {
    return FileChangedError("it was changed by another program while this command ran");
  };
  {
    Fd fd(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) throw FileChangedError("it was removed by another program while this command ran");
      throw FileError(platformMessage(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw FileError(platformMessage(errno));
    if (!sameState(st, seen)) throw changed();
    std::string now;
    try {
      now = readRegular(fd, static_cast<std::uintmax_t>(seen.size));
    } catch (const FileError&) {
      throw changed();  // it grew past what was read
    }
    if (now != seen.bytes) throw changed();
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !sameState(st, seen)) throw changed();
}

// Writes `content` to a temp file of our own beside `target` and renames it over it;
// with `unchangedFrom`, only while the target still is that file.
MoveOutcome replaceThroughTemp(const std::filesystem::path& target, std::string_view content, NewFile newFile,
                               std::string_view tempPrefix = {}, const FileSeen* unchangedFrom = nullptr) {
  // A name that leads to a device (a cache linked to /dev/zero, say) is no file to
  // replace: the rename would put a file in place of the device itself.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    throw FileError("it is a device, not a file; it is not replaced");
  }
  const Ownership ownership = ownershipOf(target, newFile);
  OwnTemp temp(target, ownership, tempPrefix, unchangedFrom != nullptr);
  temp.write(content);
  temp.chown(ownership);
  temp.finish();
  if (unchangedFrom == nullptr) return temp.moveOver(target);
  // Writers that check may all find the file unchanged at one moment (their flushes end
  // together): of those that read one version, the one claim lets only one replace it.
  const VersionClaim claim(target, *unchangedFrom);
  requireUnchanged(target, *unchangedFrom);
  return temp.exchangeOver(target, *unchangedFrom);
}

// A rename within one folder that the file system still cannot do (a file mounted on
// its own): copying would write the user's file in place, so the replacement stops.
[[noreturn]] void cannotRename() { throw FileError("the file system cannot replace the file by renaming it"); }

}  // namespace

void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (replaceThroughTemp(linkTarget(to), readFile(from, UINTMAX_MAX), NewFile::SHARED) != MoveOutcome::MOVED) {
    cannotRename();
  }
  deleteIfExists(from);
}

void replaceFile(const std::filesystem::path& path, std::string_view content, NewFile newFile,
                 std::string_view tempPrefix) {
  if (replaceThroughTemp(linkTarget(path), content, newFile, tempPrefix) != MoveOutcome::MOVED) cannotRename();
}

void replaceUnchanged(const std::filesystem::path& path, std::string_view content, const FileSeen& seen) {
  if (replaceThroughTemp(linkTarget(path), content, NewFile::SHARED, {}, &seen) != MoveOutcome::MOVED) {
    cannotRename();
  }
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

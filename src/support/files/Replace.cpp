// The writing side of the replace protocol (support/files/ReplaceProtocol.h): the temp,
// the claim on a version, the check and the swap.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "support/files/FileHandles.h"
#include "support/files/ReplaceProtocol.h"
#include "support/time/Clock.h"

namespace vesperline::files {

VersionClaimedError::VersionClaimedError(ClaimHolder holder)
    : FileError("the version that was read is claimed by another writer (" + holder.claim.string() + ")"),
      holder_(std::move(holder)) {}

SaveKeptError::SaveKeptError(std::filesystem::path kept, bool underTempName, Holds holds, std::string putBackFailure)
    : FileError("another program saved it meanwhile, and its save is kept as " + kept.string()),
      kept_(std::move(kept)),
      underTempName_(underTempName),
      holds_(holds),
      putBackFailure_(std::move(putBackFailure)) {}

namespace {

constexpr int MAX_LINK_HOPS = 40;

[[noreturn]] void fail(int err) { throw FileError(platformMessage(err)); }

// The file a path names, through any chain of symbolic links (the path itself when it
// is no link, or names nothing yet), relative where the links are.
std::filesystem::path linkTarget(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int hops = 0; hops < MAX_LINK_HOPS; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) throw FileError(ec.message());
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  throw FileError(platformMessage(ELOOP));
}

int exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

bool cannotExchange(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV;
}

// Gives `from` the name `to` where nothing stands at `to`; false when it cannot.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (!cannotExchange(errno)) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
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

// While it lives, this writer alone among those that check may replace the version of
// the file that `seen` describes; another that read the same version is refused, as the
// file will have changed by the time it would rename.
class VersionClaim {
 public:
  // Another writer's claim is judged on `clock`, the folder's as this writer's temp had it
  // a moment ago.
  VersionClaim(const ReplaceNames& names, const FileSeen& seen, const LeftoverClock& clock) : path_(names.claim(seen)) {
    const std::string owner = ReplaceNames::thisWriter() + "\n";
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (take(names.claimCopy(seen), owner)) return;
      const auto found =
          removeIfAbandoned(path_, NamedFile{NameKind::CLAIM, std::nullopt}, clock, FutureStamp::MAKE_NOW);
      if (found && found->verdict == Verdict::KEEP) throw VersionClaimedError(holderOf(*found));
      // Gone (its writer finished) or left behind: the version is free again.
    }
    // Claimed again each time: other writers replaced the file meanwhile.
    throw FileChangedError("another command was replacing it at the same moment");
  }
  ~VersionClaim() {
    if (sameFileAs(fd_, path_, false)) ::unlink(path_.c_str());
    ::close(fd_);
  }
  VersionClaim(const VersionClaim&) = delete;
  VersionClaim& operator=(const VersionClaim&) = delete;

 private:
  ClaimHolder holderOf(const Leftover& found) const {
    ClaimHolder holder;
    holder.claim = path_;
    if (found.writer) {
      holder.computer = found.writer->host;
      holder.thisComputer = found.facts.origin == Origin::THIS_COMPUTER;
      holder.processId = found.writer->pid;
    } else {
      holder.namesNoWriter = found.facts.regularFile ? found.namesNoWriter : "it is not a file";
    }
    holder.ageSec = found.ageSec;
    holder.stampedInFuture = found.stampedInFuture;
    holder.restampFailure = found.restampFailure;
    holder.aheadSec = found.aheadSec;
    // The user reads the moment on this computer's clock: what is left of the bound, on
    // the folder's clock, from now (from the stamp still ahead, where it stayed so).
    const std::int64_t boundSec = std::chrono::duration_cast<std::chrono::seconds>(Abandonment::AGE_BOUND).count();
    holder.heldUntilEpochSec = nowEpochSec() + found.aheadSec + std::max<std::int64_t>(0, boundSec - found.ageSec);
    return holder;
  }

  // Takes the claim, or answers false when another writer holds it. The claim appears
  // with its writer already written in it, and locked: the content goes into a file of
  // this writer's own name, which is then linked to the claim's name (a link, like an
  // exclusive create, fails when the name exists). A writer killed in between leaves
  // only that file, whose name says whose it is, so the next writer's sweep takes it.
  // Where the file system makes no hard links, the claim is created and written.
  bool take(const std::filesystem::path& own, const std::string& owner) {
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
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK && err != ENOSYS) fail(err);
    return createAndWrite(owner);
  }

  bool createAndWrite(const std::string& owner) {
    Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
      if (errno == EEXIST) return false;
      fail(errno);
    }
    writeOwner(fd, path_, owner);
    fd_ = fd.release();
    return true;
  }

  // Writes the claim's owner into the file just made at `path` and locks it; removes the
  // file when the write fails. A file system that keeps no locks leaves it unlocked.
  static void writeOwner(const Fd& fd, const std::filesystem::path& path, const std::string& owner) {
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    if (::write(fd.get(), owner.data(), owner.size()) == static_cast<ssize_t>(owner.size())) return;
    const int err = errno;
    ::unlink(path.c_str());
    fail(err != 0 ? err : EIO);
  }

  std::filesystem::path path_;
  int fd_ = -1;
};

// A temp file of our own beside the target, created exclusively and never through a
// link, and locked by this writer until it is renamed or removed.
class OwnTemp {
 public:
  // Named by `names`; the leftovers of killed writers go once it is made (`sweep`), their
  // ages measured on the folder's clock as the new temp's stamp gives it.
  OwnTemp(const ReplaceNames& names, const Ownership& ownership, SweepOf sweep) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::filesystem::path candidate = names.temp(ReplaceNames::unique());
      // An old file's mode is set exactly below; until then no one else may read.
      const mode_t initial = ownership.exact ? 0600 : ownership.mode;
      Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, initial));
      if (fd.get() < 0) {
        if (errno != EEXIST) fail(errno);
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
    if (fd_ < 0) fail(EEXIST);
    // The mode given to open is reduced by the umask; an old file's is kept exactly.
    if (ownership.exact && ::fchmod(fd_, ownership.mode) != 0) {
      const int err = errno;
      ::unlink(path_.c_str());  // no destructor runs for a constructor that throws
      ::close(fd_);
      fail(err);
    }
    try {
      sweepLeftovers(names, sweep, LeftoverClock::of(fd_, path_));
    } catch (const FileError&) {
      // The new temp's stamp could not be read: the next write sweeps.
    } catch (...) {
      ::unlink(path_.c_str());  // as above: the temp is this constructor's to remove
      ::close(fd_);
      throw;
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
  // The folder's clock as the finished file's stamp gives it: the time of its last write.
  LeftoverClock clock() const { return LeftoverClock::of(lockFd_, path_); }
  // Renames the finished file over `target`; the temp is then gone.
  MoveOutcome moveOver(const std::filesystem::path& target) {
    const MoveOutcome outcome = moveAtomically(path_, target);
    if (outcome == MoveOutcome::MOVED) path_.clear();
    return outcome;
  }
  // Puts the finished file in the place of `target` while that still is the file `seen`
  // describes. Where the file system can swap two names in one step, the swap hands back
  // the file it displaced: when that is not the one read (another program renamed its
  // file over the target after the check), that save takes its kept name and is swapped
  // back, and FileChangedError thrown, so that even the moment between a check and a
  // rename is closed. Where the save cannot be put back, or another one came back in
  // its place, SaveKeptError says where each is. Elsewhere (network shares and most
  // mounts of user space) a rename follows the check.
  MoveOutcome exchangeOver(const std::filesystem::path& target, const FileSeen& seen, const ReplaceNames& names) {
    if (exchange(path_, target) != 0) {
      const int err = errno;
      if (cannotExchange(err)) return moveOver(target);
      fail(err);
    }
    struct stat displaced {};
    if (::lstat(path_.c_str(), &displaced) == 0 && sameState(displaced, seen)) {
      ::unlink(path_.c_str());  // the file that was read, now under the temp's name
      path_.clear();
      syncFolderOf(target);
      return MoveOutcome::MOVED;
    }
    // Another program's save stands under the temp's name: from here on nothing under it
    // is this writer's to remove, unless it is shown to be.
    std::filesystem::path save = path_;
    path_.clear();
    const std::filesystem::path kept = names.keptSave(ReplaceNames::unique());
    const bool named = renameNoReplace(save, kept);
    if (named) save = kept;
    if (exchange(save, target) != 0) {
      const int err = errno;
      throw SaveKeptError(save, !named, holdsThis(target) ? SaveKeptError::Holds::NEW_CONTENT
                                                          : SaveKeptError::Holds::NOT_KNOWN,
                          platformMessage(err));
    }
    // `save` holds what stood at the target: this writer's file, unless yet another save
    // landed there meanwhile.
    syncFolderOf(target);
    if (holdsThis(save)) {
      ::unlink(save.c_str());
      throw FileChangedError("it was changed by another program while this command ran");
    }
    throw SaveKeptError(save, !named, SaveKeptError::Holds::EARLIER_SAVE, "");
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
  // Whether `name` names this writer's file.
  bool holdsThis(const std::filesystem::path& name) const { return sameFileAs(lockFd_, name, false); }

  int fd_ = -1;
  int lockFd_ = -1;  // the same open file as fd_: its lock lasts until this handle closes
  std::filesystem::path path_;
};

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
      fail(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno);
    if (!sameState(st, seen)) throw changed();
    std::string now;
    try {
      now = readOpen(fd, static_cast<std::uintmax_t>(seen.size), Streams::REFUSE);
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
  const ReplaceNames names(target, tempPrefix);
  OwnTemp temp(names, ownership, unchangedFrom != nullptr ? SweepOf::CHECKED_REWRITE : SweepOf::TEMPS);
  temp.write(content);
  temp.chown(ownership);
  temp.finish();
  if (unchangedFrom == nullptr) return temp.moveOver(target);
  // Writers that check may all find the file unchanged at one moment (their flushes end
  // together): of those that read one version, the one claim lets only one replace it.
  const VersionClaim claim(names, *unchangedFrom, temp.clock());
  requireUnchanged(target, *unchangedFrom);
  return temp.exchangeOver(target, *unchangedFrom, names);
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
  OwnTemp temp(ReplaceNames(path, tempPrefix), Ownership{}, SweepOf::TEMPS);
  temp.write(content);
  temp.finish();
  return temp.linkTo(path);
}

std::filesystem::path resolvedTarget(const std::filesystem::path& path) {
  const std::filesystem::path target = absoluteNormal(linkTarget(absoluteNormal(path)));
  // The folders' own links, as far as they exist.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(target.parent_path(), ec);
  return ec || folder.empty() ? target : folder / target.filename();
}

}  // namespace vesperline::files

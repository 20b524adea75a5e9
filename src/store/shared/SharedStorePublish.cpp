// Publishing a snapshot of the working copy into the data folder: the publish lock (an
// in-process re-entrant lock per lock file plus an exclusive flock on that file), the
// snapshot made and checked in the per-user folder, and the one atomic rename that puts it
// under this computer's published name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "store/Fallback.h"
#include "store/JsonMirror.h"
#include "store/SharedStores.h"
#include "store/SqliteNative.h"
#include "store/shared/PrivateCopy.h"
#include "store/shared/PublishPartial.h"
#include "store/shared/SharedStore.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"
#include "support/version/AppVersion.h"

namespace vesperline::store::shared {

std::atomic<std::int64_t> SharedStore::publishLockWaitMs{SharedStore::PUBLISH_LOCK_WAIT_MS};
std::function<std::optional<std::string>()> SharedStore::publishedByVersion = [] {
  return std::optional<std::string>(version::appVersion());
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// The in-process half of the publish lock: re-entrant, with its owner and hold count.
class PublishMonitor {
 public:
  // The hold count once taken; 0 when it was not had by the deadline.
  int acquire(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const auto me = std::this_thread::get_id();
    if (holds_ > 0 && owner_ == me) return ++holds_;
    if (!freed_.wait_until(lock, deadline, [&] { return holds_ == 0; })) return 0;
    owner_ = me;
    holds_ = 1;
    return holds_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    if (--holds_ == 0) {
      owner_ = {};
      freed_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::thread::id owner_;
  int holds_ = 0;
};

PublishMonitor& monitorFor(const std::string& lockFile) {
  static auto& mutex = *new std::mutex;
  static auto& monitors = *new std::map<std::string, std::unique_ptr<PublishMonitor>>;  // never shrinks
  std::lock_guard lock(mutex);
  auto& slot = monitors[lockFile];
  if (!slot) slot = std::make_unique<PublishMonitor>();
  return *slot;
}

// Marks the thread that runs a publish's take-back for as long as it lasts; a nested
// publish on the same thread puts back the outer one's mark.
class TakingBack {
 public:
  explicit TakingBack(std::atomic<std::thread::id>& on) : on_(on), before_(on.exchange(std::this_thread::get_id())) {}
  TakingBack(const TakingBack&) = delete;
  TakingBack& operator=(const TakingBack&) = delete;
  ~TakingBack() { on_.store(before_); }

 private:
  std::atomic<std::thread::id>& on_;
  std::thread::id before_;
};

[[noreturn]] void throwErrno(const std::string& what, const std::filesystem::path& path) {
  throw files::FileError(what + " " + path.string() + ": " + std::strerror(errno));
}

// The partial a publish writes: made by openPartial, open and locked by this writer until
// it is renamed, with the folder's clock as its making stamped it; then what writePartial
// wrote, the SHA-256 of its bytes (when no more than OWN_FILE_HASHED_BYTES), of its head
// (its first two pages, which hold its meta values) and of its first page.
struct WrittenPartial {
  int fd = -1;
  std::optional<files::LeftoverClock> clock;  // none where its stamp could not be read
  std::optional<std::string> bytesHash;
  std::optional<std::string> head;
  std::optional<std::string> page;
  WrittenPartial() = default;
  WrittenPartial(const WrittenPartial&) = delete;
  WrittenPartial& operator=(const WrittenPartial&) = delete;
  ~WrittenPartial() { letGo(); }
  // Once it stands under the published name, what it wrote is flushed: the lock goes.
  void letGo() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Makes the partial name in the data folder afresh (unlinked first, never through a
// symbolic link), locked by this writer from its first moment, so that a sweep of another
// installation of this computer leaves it be.
void openPartial(const std::filesystem::path& partial, WrittenPartial& written) {
  if (::unlink(partial.c_str()) != 0 && errno != ENOENT) throwErrno("cannot remove", partial);
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throwErrno("cannot create", partial);
  written.fd = fd;
  // Where the file system keeps no locks the name's writer still tells a live partial.
  ::flock(fd, LOCK_EX | LOCK_NB);
  try {
    written.clock = files::LeftoverClock::of(fd, partial);
  } catch (const files::FileError&) {
    // No stamp to measure leftovers' ages by: the next publish sweeps.
  }
}

// Writes the snapshot's bytes into the open partial. While the copy's stamp equals the
// published file's, its time is stepped past the old file's so that a quick republish of
// the same size is never taken for the old file.
void writePartial(const std::string& content, const std::filesystem::path& partial,
                  const std::optional<Stamp>& published, WrittenPartial& written) {
  const int fd = written.fd;
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot write", partial);
    }
    done += static_cast<std::size_t>(n);
  }
  struct stat st {};
  if (published && ::fstat(fd, &st) == 0) {
    const std::int64_t ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Of the same size, the new file must also be later than the one it replaces: an
    // equal time would hide it, and an earlier one (a quick run of republishes on a share
    // that keeps seconds, or a share clock ahead of ours) could bring back a stamp a
    // reader has already recorded. A whole second, so that such a share sees it too.
    if (std::int64_t{st.st_size} == published->size && ns <= published->mtimeNs) {
      const std::int64_t next = published->mtimeNs + 1'000'000'000;
      struct timespec times[2] = {{0, UTIME_OMIT},
                                  {static_cast<time_t>(next / 1'000'000'000), next % 1'000'000'000}};
      ::futimens(fd, times);
    }
  }
  if (::fsync(fd) != 0) throwErrno("cannot flush", partial);
  if (content.size() <= SharedStore::OWN_FILE_HASHED_BYTES) written.bytesHash = hash::sha256Hex(content);
  written.head = SharedStore::headRecordOf(content);
  written.page = SharedStore::headRecordOf(content, 1);
}

// The peers never list a linked store folder, and a write through a linked folder would
// land wherever the link points: nothing is published through one.
void refuseLinkedFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, ec))) {
    throw files::FileError(folder.string() + " is a symbolic link; nothing is published through it");
  }
}

}  // namespace

std::filesystem::path SharedStore::publishLockFile() const {
  return home_ / STORES_FOLDER / LOCKS_FOLDER / (StoreKey::safe(StoreKey::fold(key_.storeId())) + "." + kind() + ".lock");
}

std::filesystem::path SharedStore::partialFile() {
  return PublishPartial::fileOf(publishedFolder_, identity().slug(), kind(), StoreKey::folderHash(localFolder_));
}

std::filesystem::path SharedStore::publishedFileOf(const std::string& slug) const {
  return publishedFolder_ / schema_.publishedName(slug);
}

std::filesystem::path SharedStore::snapshotFile() const { return localFolder_ / ("." + kind() + ".publish.tmp"); }

std::optional<std::string> SharedStore::lastPublishProblem() const {
  std::lock_guard lock(publishStateMutex_);
  return lastPublishProblem_;
}

std::optional<std::string> SharedStore::lastPublishReplaced() const {
  std::lock_guard lock(publishStateMutex_);
  return lastPublishReplaced_;
}

void SharedStore::noteReplaced(std::string what) {
  std::lock_guard lock(publishStateMutex_);
  lastPublishReplaced_ = std::move(what);
}

PublishOutcome SharedStore::publish() {
  if (SharedStores::disabled()) return PublishOutcome::DISABLED;
  auto setProblem = [&](std::optional<std::string> problem) {
    std::lock_guard lock(publishStateMutex_);
    lastPublishProblem_ = std::move(problem);
  };
  lastPublishUnreachable_.store(false);
  setProblem(std::nullopt);
  {
    std::lock_guard lock(publishStateMutex_);
    lastPublishReplaced_.reset();
  }
  auto failed = [&](const std::exception_ptr& failure) {
    warn("could not publish " + workingFile_.string() + " to " + publishedFile().string() + ": " +
         failures::failureText(failure));
    setProblem(failures::failureText(failure));
    return PublishOutcome::FAILED;
  };
  std::exception_ptr failedCheck;
  tookBack_.store(false);
  const PublishOutcome ended = orFallBack(
      [&] {
        try {
          std::filesystem::create_directories(localFolder_);
          auto outcome = withPublishLock([&] { return publishLocked(failedCheck); });
          if (failedCheck) return failed(failedCheck);
          if (!outcome) {
            setProblem("another Vesperline on this computer is publishing it");
            return PublishOutcome::BUSY;
          }
          return *outcome;
        } catch (const FolderGone&) {
          if (auto registry = registry_.load()) {
            try {
              registry->forget(shared_from_this());
            } catch (const std::bad_weak_ptr&) {
              // A store built directly is in no registry.
            }
          }
          setProblem("its data folder is no longer this store's");
          return PublishOutcome::NOTHING_TO_PUBLISH;
        } catch (const FolderUnreachable&) {
          lastPublishUnreachable_.store(true);
          return PublishOutcome::BUSY;
        } catch (const PublishedBusy& e) {
          warn("could not publish " + workingFile_.string() + " yet: " + e.what());
          setProblem(std::string("its published file cannot be read right now (") + e.what() + ")");
          return PublishOutcome::BUSY;
        }
      },
      failed);
  // Rows it took in that no file carries out yet wait for the next publish.
  if ((ended == PublishOutcome::BUSY || ended == PublishOutcome::FAILED) && tookBack_.exchange(false)) {
    markDirty();
  }
  return ended;
}

std::optional<PublishOutcome> SharedStore::withPublishLock(const std::function<PublishOutcome()>& block) {
  const std::filesystem::path lockFile = files::absoluteNormal(publishLockFile());
  PublishMonitor& monitor = monitorFor(lockFile.string());
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(publishLockWaitMs.load());
  const int holds = monitor.acquire(deadline);
  if (holds == 0) return std::nullopt;
  if (holds >= 2) {
    // An outer call on this thread holds the file lock already.
    try {
      auto result = block();
      monitor.release();
      return result;
    } catch (...) {
      monitor.release();
      throw;
    }
  }
  int fd = -1;
  try {
    std::filesystem::create_directories(lockFile.parent_path());
    fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throwErrno("cannot open the publish lock", lockFile);
    // flock belongs to the open file description: a second holder in this process fails
    // like another process would, and a dead process's lock goes with it.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) throwErrno("cannot lock", lockFile);
      if (SteadyClock::now() > deadline) {
        ::close(fd);
        monitor.release();
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(PUBLISH_LOCK_POLL_MS));
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    monitor.release();
    throw;
  }
  auto unlock = [&] {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    monitor.release();
  };
  try {
    auto result = block();
    unlock();
    return result;
  } catch (...) {
    unlock();
    throw;
  }
}

PublishOutcome SharedStore::publishLocked(std::exception_ptr& failedCheck) {
  auto step = [&](const char* name) {
    if (publishStepHook) publishStepHook(name);
  };
  switch (folderClaim()) {
    case FolderClaim::OWNED:
      break;
    case FolderClaim::GONE:
      return PublishOutcome::NOTHING_TO_PUBLISH;
    case FolderClaim::UNREACHABLE:
      lastPublishUnreachable_.store(true);
      return PublishOutcome::BUSY;
  }
  bool writable = false;
  std::map<std::filesystem::path, Stamp> absorbedStrays;
  {
    // Whatever this thread writes into the working copy from here to the snapshot, the
    // snapshot carries: it does not make the store dirty again (markDirty).
    const TakingBack takingBack(takingBackOn_);
    if (!seedFromPublished()) return PublishOutcome::NOTHING_TO_PUBLISH;
    writable = withWorking([](OneConnectionDriver&, Connection&, bool w) { return w; });
    // Rows another process or an older name of this computer put into the folder are taken
    // back before the file that holds them is replaced.
    if (!absorbOwnPublished(writable)) return PublishOutcome::NOTHING_TO_PUBLISH;
    if (writable) absorbedStrays = absorbStraysInto(*this);
  }

  const std::filesystem::path snapshot = snapshotFile();
  files::deleteIfExists(snapshot);
  const std::optional<std::string> version = publishedByVersion ? publishedByVersion() : std::nullopt;
  if (writable) {
    withWorking([&](OneConnectionDriver& driver, Connection&, bool) {
      db::SharedStoreQueries q(driver);
      const std::string generation = meta(q, "generation").value_or("0");
      if (version) {
        putMeta(q, "written_by_version", *version);
        putMeta(q, "written_at_generation", generation);
      }
      // The file says which working copy published it, for a run that finds it in another
      // folder (moved or copied there) to know where the folder came from.
      putMeta(q, PUBLISHED_FROM, publishedFromValue(generation, localFolder_.filename().string()));
    });
  }

  const PrivateCopy::DropFile dropSnapshot{snapshot};

  // One consistent read of the working copy; writers in other threads and processes go on.
  withWorking([&](OneConnectionDriver&, Connection& conn, bool) {
    // The file name is bound, never spliced into the statement.
    Statement vacuum = conn.prepare("VACUUM INTO ?");
    vacuum.bind(1, SqliteNative::fileName(snapshot));
    vacuum.run();
  });
  step("snapshot");

  std::int64_t generation = 0;
  {
    Connection check = open(snapshot);
    check.prepare("PRAGMA journal_mode=DELETE").next();
    const std::optional<std::string> answer = quickCheck(check);
    if (answer != std::optional<std::string>("ok")) {
      failedCheck =
          std::make_exception_ptr(std::logic_error("the snapshot failed quick_check: " + answer.value_or("null")));
      return PublishOutcome::FAILED;
    }
    generation = metaInteger(metaIn(readMetaMap(check), "generation")).value_or(0);
    check.close();
  }
  step("check");
  for (const char* side : {"-wal", "-shm", "-journal"}) files::deleteIfExists(files::withSuffix(snapshot, side));

  const std::filesystem::path hidden = key_.dataFolder() / FOLDER_NAME;
  for (const auto& folder : {hidden, publishedFolder_}) {
    createOneLevel(folder);
    refuseLinkedFolder(folder);
  }
  SharedStores::hide(hidden);

  const std::filesystem::path partial = partialFile();
  const std::filesystem::path published = publishedFile();
  const std::string content = files::readFile(snapshot, SharedStore::MAX_STORE_FILE_BYTES);
  WrittenPartial written;
  openPartial(partial, written);
  // What killed publishes left here, also those a moved or copied folder brought along,
  // judged on the folder's clock as the new partial's making stamped it.
  if (written.clock) PublishPartial::sweepAbandoned(publishedFolder_, identity().slug(), kind(), *written.clock);
  writePartial(content, partial, mirror::stampOf(published), written);
  step("partial");
  // Either move syncs the published folder once the new name stands.
  if (files::moveAtomically(partial, published) == files::MoveOutcome::ATOMIC_UNSUPPORTED) {
    files::moveReplacing(partial, published);
  }
  written.letGo();
  step("rename");

  const auto stamp = mirror::stampOf(published);
  withWorking([&](OneConnectionDriver& driver, Connection&, bool) {
    db::SharedStoreQueries q(driver);
    putMeta(q, "published_generation", std::to_string(generation));
    putMeta(q, "published_stamp", stampKey(stamp).value_or(""));
    putMeta(q, PUBLISHED_HASH, written.bytesHash.value_or(""));
    putMeta(q, PUBLISHED_HEAD, written.head.value_or(""));
    putMeta(q, PUBLISHED_PAGE, written.page.value_or(""));
  });
  step("stamp");
  {
    std::lock_guard lock(storeLock_);
    dropSibling();
  }
  retireStrays(absorbedStrays);
  return PublishOutcome::PUBLISHED;
}

}  // namespace vesperline::store::shared

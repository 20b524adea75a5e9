#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/StoreComputer.h"
#include "store/StoreKey.h"
#include "store/StoreSchema.h"
#include "store/shared/SharedStore.h"
#include "support/text/Iso8601.h"

namespace vesperline::store {

// The registry of shared stores: turns a session config and a store kind into the one
// store object that serves them in this process, made on first use and kept for the
// process. It also holds the switches of the shared stores, installs the exit hook that
// publishes what is still dirty at exit, seeds a copied config's store from the store it
// was copied from, and lists the writer slugs this user's working copies carry.
// One process-wide instance serves the program; tests build fresh ones. Any thread may
// call it.
//
// The shared stores, as a run meets them:
// - Publishing: SharedStores::publishDirtyNow publishes what the run wrote before the
//   result file is written; the exit task (runExitTaskNow, run by the front end before
//   main returns; none with noExitPublish) publishes what is still dirty.
// - Healing: the first use of a store in a process (SharedStores::of) opens every store
//   of its config this computer keeps a working copy of, sweeps killed processes' temps,
//   and marks dirty a store whose published file is missing, not the one this computer
//   published last (also with the recorded stamp: a header stating another size, or bytes
//   whose SHA-256 is not the one kept at the publish, up to OWN_FILE_HASHED_BYTES:
//   changedInPlace), or behind its working copy (SharedStore::republishReason); the
//   result line says "republished" and why, and what the publish replaced at its name
//   (lastPublishReplaced; a folder there makes it FAILED).
// - Where the folder came from (store/shared/SharedStoreTakeIn.cpp): each publish
//   records in its file the working folder that published it (published_from) and, in
//   the working copy, the SHA-256 of the file's first two pages and of its first page
//   (published_head, published_page); each write records the data folder as the folder
//   itself is known (data_folder: device, inode, birth) and its path (data_folder_path).
//   A run takes in, once, the working copy this computer keeps for another data folder
//   (SharedStore::workingCopiesElsewhere) that was kept for this very folder (it moved,
//   also back to where it was, with or without its published files) or that published
//   this computer's files here (by the name a file gives, this kind's or another's, or by
//   its head when it cannot be read: it moved or was copied), or, where nothing of that
//   tells, the one whose folder is gone (byGoneFolders: moved to another file system),
//   starting a missing working copy with them under a private name (startWorkingCopy),
//   and publishes them with the reason; never another working copy of the same store id.
//   Of a folder that still stands (this folder is a copy of it) only the rows stamped
//   before this folder was made (its birth time on its own clock, FOLDER_MADE) within
//   LATE_ROWS_CLOCK_SLACK_MS come in. One it cannot read stays pending (take_in_pending,
//   which a working copy that takes it in takes over) and the result says so; a folder
//   whose files say nothing takes in none while two or more may be it, and the result
//   names them. A working copy records whether its key was a stated id (keyed_by): only
//   those are taken in by another folder's.
// - One publish (store/shared/SharedStorePublish.cpp): an in-process lock plus flock
//   on the lock file, a checked VACUUM INTO snapshot in the per-user folder, a new
//   partial file in the data folder, named after its writer and locked by it, renamed
//   over this computer's published file, so readers see old or new, whole; once it is
//   made, the partials of this computer's slug that no live publish holds are swept,
//   whatever folder they name, their ages on the folder's clock as the new partial's
//   stamp gives it (store/shared/PublishPartial.h). Writers are never blocked.
// - Before replacing its file it takes back, row by row (SharedStoreAbsorb.cpp), the
//   rows of that file and of its strays, only when the file is this store's own of this
//   computer (SharedStore::ownershipProblem, which peers, sibling and seeding ask too).
// - Peers are read only as private copies (files::copyRegularFile: regular files, no
//   links, bounded, only as far as the SQLite header states: storeFileLength; a named
//   pipe, a folder or a link at a peer's name is listed, never opened, and is a peer that
//   cannot be read), checked with quick_check and integrity_check; each peer's last good
//   copy is kept, all of a store's under StoreOptions::peerCopiesCapBytes (256 MiB). Meta
//   values are compared, never put into SQL or paths.
// - The stores' own result lines (a copy started without an unreadable peer, pending for
//   the next run; a peer of the original whose file arrived after the copy's start, taken
//   in then, by the peers the start recorded in seed_peers, but only its rows stamped
//   before the start (seed_started_ms) within LATE_ROWS_CLOCK_SLACK_MS; a peer left out
//   by the cap; a working copy of the place a folder came from that could not be read,
//   or none taken in) go through SharedStores::runLines, each within what a result file
//   keeps of a line (RESULT_LINE_UNITS).
// - A store id that StoreKey::safe changes gets its own hash in its working-folder name.
// - tests/store/shared/ProcessSimulationTest.cpp holds all this to a model of computers
//   as processes killed at each step; VESPERLINE_SOAK_SEEDS=N (from
//   VESPERLINE_SOAK_FIRST_SEED) soaks both simulations with more seeds.
class SharedStores {
 public:
  static constexpr const char* DISABLED_PROPERTY = "vesperline.sharedStore.disabled";
  static constexpr const char* NO_EXIT_PUBLISH_PROPERTY = "vesperline.sharedStore.noExitPublish";
  static constexpr const char* EXIT_THREAD = "vesperline-store-publish-at-exit";
  // How far past this computer's clock at a copied config's start another computer's
  // clock may have stamped a row that was still written before it: a row of the original
  // stamped later is taken for one written after the copy was made, and a later look for
  // the start (a peer whose file arrived late, a start left pending) leaves it out. The
  // clocks of a user's computers agree within seconds where the network sets them; five
  // minutes also covers one set by hand. A computer whose clock runs behind this one's by
  // d still brings what it wrote up to the slack plus d after the start; of one that runs
  // ahead by more than the slack, the copy goes without what it wrote in the last d less
  // the slack before the start.
  static constexpr std::int64_t LATE_ROWS_CLOCK_SLACK_MS = 5 * 60 * 1000;
  // What a result file keeps of a line, in UTF-16 units: the stores' lines that name
  // working copies name them by their folders' names where their paths would not fit, so
  // that a line's reason is never what is cut.
  static constexpr std::size_t RESULT_LINE_UNITS = 300;

  // What a registry takes from its surroundings. Empty members take the process's own.
  struct Options {
    std::function<std::filesystem::path()> home;  // default: the per-user folder
    std::function<StoreComputer()> computer;      // default: StoreComputer::thisOne
    // Registers the exit task with the process (default: run at normal process exit).
    std::function<void(std::function<void()>)> installExitHook;
    // What the exit thread runs (default: publishDirty).
    std::function<void()> exitTask;
    // The clock and waiting budgets of every store it makes (default: the process's).
    shared::StoreOptions storeOptions;
  };

  SharedStores();
  explicit SharedStores(Options options);
  SharedStores(const SharedStores&) = delete;
  SharedStores& operator=(const SharedStores&) = delete;

  // The process-wide registry; never destroyed, so an exit hook may use it to the end.
  static SharedStores& instance();

  // True when the setting vesperline.sharedStore.disabled is "true" in any letter case;
  // read on every call.
  static bool disabled();

  // With publishOnExit, installs the exit hook once (unless the setting
  // vesperline.sharedStore.noExitPublish is exactly "true"); never removes it.
  void configure(bool publishOnExit);
  bool exitHookInstalled() const { return exitHookInstalled_.load(); }
  // Runs the exit task now, on its named thread, while the process is whole: the exit
  // hook then does nothing, so a store is tried at exit once, as if the hook had run.
  // Nothing when the exit hook is not installed (noExitPublish) or the task ran already.
  void runExitTaskNow();

  // The store that serves the config for the kind; none when the shared stores are off,
  // the config has no store or it cannot be opened (after a warning).
  std::shared_ptr<shared::SharedStore> forConfig(const std::filesystem::path& config, const std::string& kind);
  // The one store object of this instance id; none only when the shared stores are off.
  // Throws std::logic_error for a kind that is not built in.
  std::shared_ptr<shared::SharedStore> of(const StoreKey& key, const std::string& kind);
  std::shared_ptr<shared::SharedStore> of(const StoreKey& key, const std::string& kind, const StoreComputer& computer,
                                          const std::filesystem::path& home);
  std::shared_ptr<shared::SharedStore> of(const StoreKey& key, const StoreSchema& schema,
                                          const StoreComputer& computer, const std::filesystem::path& home);
  // home (absolute, normal) | localKey | kind | writer slug.
  static std::string instanceId(const StoreKey& key, const std::string& kind, const StoreComputer& computer,
                                const std::filesystem::path& home);
  // Unregisters this very object (not an equal one); the next lookup makes a fresh one.
  void forget(const std::shared_ptr<shared::SharedStore>& store);
  // Starts a copied config's store with the kept rows of the store it was copied from,
  // unless it has a working copy or this computer published it already.
  void seedCopy(shared::SharedStore& store, const StoreKey& copiedFrom);

  // The writer slugs the working copies under home/stores record, each with its file's
  // last-modified epoch milliseconds, in listing order.
  static std::vector<std::pair<std::string, std::int64_t>> workingCopySlugs(const std::filesystem::path& home);
  // The slugs this installation has written working copies under, newest first, each
  // once; cached until the number of entries in home/stores changes.
  std::vector<std::string> thisInstallSlugs(const std::filesystem::path& home, const std::string& installId);
  // Marks a file or folder hidden where the file system has such a mark. Dot-named
  // folders are hidden here already, so this does nothing on this platform.
  static void hide(const std::filesystem::path& path);

  // ---- Publishing what was written ----

  // One store's publish at the end of a run.
  struct PublishReport {
    std::string storeId;
    std::string fileName;  // the published file's name, or the store id
    shared::PublishOutcome outcome = shared::PublishOutcome::PUBLISHED;
    bool unreachable = false;
    std::optional<std::string> problem;
    // Why a store nothing was written to in this run was published (republishReason).
    std::optional<std::string> republished;
    // What the publish replaced unread at the published name (lastPublishReplaced).
    std::optional<std::string> replaced;
    friend bool operator==(const PublishReport&, const PublishReport&) = default;
    // "PublishReport(storeId=.., fileName=.., outcome=PUBLISHED, unreachable=false, problem=null)",
    // with ", republished=.." and ", replaced=.." before the ")" when set
    std::string text() const;
  };

  // One notice shown about a store and a peer (or one of the registry's own causes).
  struct PeerNotice {
    std::filesystem::path dataFolder;
    std::string storeId;
    std::string peer;
    std::string line;
    text::Instant at;  // when it was set
    friend bool operator==(const PeerNotice&, const PeerNotice&) = default;
    // "PeerNotice(dataFolder=.., storeId=.., peer=.., line=.., at=2025-01-01T00:00:00Z)"
    std::string text() const;
  };

  static constexpr const char* PUBLISH_CAUSE = "publish";
  static constexpr const char* PUBLISH_FAILING_LINE =
      "This computer's copy could not be shared for a few minutes; still trying.";
  static constexpr std::int64_t PUBLISH_FAILING_NOTICE_MS = 180000;

  // Puts the store into the set of stores written since their last publish.
  void markDirty(const std::shared_ptr<shared::SharedStore>& store);
  // Puts a store that was just made into the dirty set when what is on disk says its
  // published file needs publishing again (SharedStore::republishReason), remembering why.
  void markDirtyIfBehind(const std::shared_ptr<shared::SharedStore>& store);
  // Puts the store into the dirty set for a reason other than a write of this run, which
  // the run's report of it gives (the first reason given stands until it is published).
  void markDirtyFor(const std::shared_ptr<shared::SharedStore>& store, std::string reason);
  // Only the reason, for a store whose running publish carries what it is about.
  void notePublishReason(const std::shared_ptr<shared::SharedStore>& store, std::string reason);
  bool isDirty(const std::shared_ptr<shared::SharedStore>& store);
  // Publishes the store when it is dirty (taking it out of the set is the claim to
  // publish it); none when it was not. A busy or failed publish leaves it dirty.
  std::optional<shared::PublishOutcome> publishIfDirty(const std::shared_ptr<shared::SharedStore>& store);
  void publishFailed(shared::SharedStore& store);
  void clearFailing(shared::SharedStore& store);
  static std::string publishUnreachableLine(const std::filesystem::path& dataFolder);
  // The exit task: publishes the stores still dirty, then once more those a write dirtied
  // while it ran (not those that ended busy or failed).
  void publishDirty();
  // Publishes the dirty stores and reports each; none when the exit hook is not installed.
  std::optional<std::vector<PublishReport>> publishDirtyNow();
  // Sets (a line) or clears (none) the notice of a store and peer; warns when it changes.
  void reportPeer(shared::SharedStore& store, const std::string& peerKey, const std::optional<std::string>& line,
                  const std::optional<std::string>& detail = std::nullopt);
  void reportNotice(shared::SharedStore& store, const std::string& cause, const std::optional<std::string>& line);
  // The notice shown for the store and peer, if any, and its line.
  std::optional<PeerNotice> notice(shared::SharedStore& store, const std::string& peerKey);
  std::optional<std::string> noticeLine(shared::SharedStore& store, const std::string& peerKey);
  // How long a store fails before its notice, and the wall clock in epoch ms (tests).
  std::atomic<std::int64_t> publishFailingNoticeMs{PUBLISH_FAILING_NOTICE_MS};
  std::function<std::int64_t()> nowMs;
  // Where the stores' lines for a planning run's result file go: the start-up points it
  // at the run diagnostics, which keep a line only while a run collects them. Set before
  // any store is used; unset, the lines are dropped.
  std::function<void(const std::string&)> runLines;
  void addRunLine(const std::string& line) const {
    if (runLines) runLines(line);
  }

 private:
  struct InstallSlugs {
    std::vector<std::string> slugs;
    std::int32_t folders = 0;
  };

  std::filesystem::path home() const;
  StoreComputer computer() const;
  void runExitThread();
  // The wall clock in epoch milliseconds (nowMs when a test sets it).
  std::int64_t wallMillis() const;
  // Takes the store out of the publishing state (dirty set, failing runs).
  void dropFromPublishing(shared::SharedStore& store);

  Options options_;
  std::mutex mutex_;  // the stores map and seedsTried_
  std::map<std::string, std::shared_ptr<shared::SharedStore>> stores_;
  std::set<const shared::SharedStore*> seedsTried_;  // copied configs' stores started in this process
  std::mutex slugsMutex_;
  std::map<std::string, InstallSlugs> installSlugs_;
  std::mutex hookMutex_;
  std::mutex publishingMutex_;  // dirty_, failingSince_, republishing_, notices_
  std::vector<std::shared_ptr<shared::SharedStore>> dirty_;  // in the order they were written
  std::map<const shared::SharedStore*, std::int64_t> failingSince_;
  std::map<const shared::SharedStore*, std::string> republishing_;  // why, until published
  std::map<std::string, PeerNotice> notices_;  // by notice key
  std::atomic<bool> exitHookInstalled_{false};
  std::atomic<bool> exitTaskRan_{false};
};

}  // namespace vesperline::store

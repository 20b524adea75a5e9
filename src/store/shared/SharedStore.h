#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/JsonMirror.h"
#include "store/OneConnectionDriver.h"
#include "store/Sqlite.h"
#include "store/StoreComputer.h"
#include "store/StoreKey.h"
#include "store/StoreSchema.h"
#include "store/shared/ColumnValue.h"
#include "store/shared/MergedRow.h"
#include "store/shared/SharedErrors.h"
#include "store/shared/SourceRow.h"
#include "store/shared/db/SharedStoreDatabase.h"
#include "support/text/Iso8601.h"
#include "support/time/Clock.h"

namespace vesperline::store {
class SharedStores;
}

namespace vesperline::store::shared {

// One checked local copy of a peer's published file, as the peer list gives it.
struct PeerCopy {
  std::string folder;  // the folded name of the store folder it was found in
  std::string slug;
  std::string name;
  std::filesystem::path file;
  std::int64_t generation = 0;
  std::int64_t hlc = 0;
};

// What this process knows of one peer.
struct PeerState {
  std::optional<Stamp> publishedStamp;  // the published file this state answers for
  std::optional<PeerCopy> good;         // its last good copy
  std::optional<std::string> problem;   // why the last look gave no new good copy
  std::optional<text::Instant> lastPublished;
};

// The published files found in the data folder: (peer folder, file), and whether every
// folder that had to be listed was listed.
struct PeerListing {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  bool complete = false;
};

// One peer as the peer list shows it.
struct StorePeer {
  std::string folder;
  std::string slug;
  std::string name;
  std::optional<std::int64_t> generation;
  std::optional<text::Instant> lastPublished;
  std::optional<std::string> problem;
  friend bool operator==(const StorePeer&, const StorePeer&) = default;
  // Field by field, 31 x running hash + field hash, 0 for an absent field.
  std::size_t hash() const;
  // "StorePeer(folder=ab-1, slug=pc-2, name=..., generation=null, lastPublished=..., problem=null)"
  std::string text() const;
};

// The most that the last good copies of one store's peers may take together on this
// computer: far above what any real store's peers hold, so that only files padded out to
// look large (or a folder shared by very many computers) ever meet it.
inline constexpr std::uintmax_t PEER_COPIES_CAP_BYTES = std::uintmax_t{256} << 20;

// What a store is given besides its key, kind, writer and home: the wall clock it stamps
// rows by (so simulated computers can run skewed clocks), its SQLite waiting budgets and
// the bound on its peers' copies.
struct StoreOptions {
  std::shared_ptr<const Clock> clock;  // none: the process clock
  std::int64_t busyBudgetMs = OPEN_BUSY_BUDGET_MS;
  int busyTimeoutMs = 10000;
  std::optional<BusyTiming> busyTiming;  // none: the driver's default
  std::uintmax_t peerCopiesCapBytes = PEER_COPIES_CAP_BYTES;
  // How long ago a data folder was made, on the folder's own clock; none where that cannot
  // be told. Unset, it is read off the folder (SharedStore::dataFolderAgeMs); tests make a
  // folder older, or one of a file system that keeps no birth times.
  std::function<std::optional<std::int64_t>(const std::filesystem::path&)> folderAgeMs;
};

// One replicated store of one kind for one store key, as this computer sees it: its
// working copy in the per-user folder (the only file it writes rows into), its published
// folder in the data folder, and reads that merge every copy by row id.
class SharedStore : public std::enable_shared_from_this<SharedStore> {
 public:
  static constexpr const char* FOLDER_NAME = ".vesperline";
  static constexpr const char* STORES_FOLDER = "stores";
  static constexpr const char* PEERS_FOLDER = "peers";
  static constexpr const char* LOCKS_FOLDER = "locks";
  static constexpr const char* SIBLING_PREFIX = "own-published.";

  // A clock value is the wall-clock milliseconds shifted left by 16 bits; the low bits
  // count values issued within one millisecond. Every value stamped is at least 2^56.
  static constexpr int HLC_LOGICAL_BITS = 16;
  static constexpr std::int64_t REAL_HLC_FLOOR = std::int64_t{1} << 56;

  SharedStore(StoreKey key, const StoreSchema& schema, StoreComputer computer, std::filesystem::path home,
              StoreOptions options = {});
  // The kind must outlive the store (the built-in kinds live for the process).
  // The kind by its name (forKind).
  SharedStore(StoreKey key, const std::string& kind, StoreComputer computer, std::filesystem::path home,
              StoreOptions options = {});
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;

  const StoreKey& key() const { return key_; }
  const StoreSchema& schema() const { return schema_; }
  const StoreComputer& computer() const { return computer_; }
  const std::filesystem::path& home() const { return home_; }
  const std::string& kind() const { return schema_.kind(); }
  const std::filesystem::path& localFolder() const { return localFolder_; }
  const std::filesystem::path& workingFile() const { return workingFile_; }
  const std::filesystem::path& publishedFolder() const { return publishedFolder_; }
  // The working folder and working copy a store of that key, kind and home has; they
  // touch no file.
  static std::filesystem::path localFolderOf(const StoreKey& key, const StoreSchema& schema,
                                             const std::filesystem::path& home);
  static std::filesystem::path workingFileOf(const StoreKey& key, const StoreSchema& schema,
                                             const std::filesystem::path& home);
  // This computer's published snapshot: the published folder + the writer slug's
  // published name. Creates no file.
  std::filesystem::path publishedFile();
  // The store object's own lock, held by a peer refresh and by seeding a copied config's
  // store. Re-entrant: a write inside the seeding refreshes the peers under it again.
  std::recursive_mutex& storeLock() { return storeLock_; }

  // ---- The working copy ----

  // The one way into the working copy: opens it (creating folder, file and schema when
  // missing, retrying a busy database within the budget), pins the writer identity the
  // file records, runs block(driver, connection, writable) and closes on every path.
  template <class Block>
  auto withWorking(Block&& block) -> std::invoke_result_t<Block&, OneConnectionDriver&, Connection&, bool> {
    using R = std::invoke_result_t<Block&, OneConnectionDriver&, Connection&, bool>;
    if constexpr (std::is_void_v<R>) {
      useWorking([&](OneConnectionDriver& d, bool w) { block(d, d.connection(), w); });
    } else {
      std::optional<R> result;
      useWorking([&](OneConnectionDriver& d, bool w) { result.emplace(block(d, d.connection(), w)); });
      return std::move(*result);
    }
  }

  // The writer record this computer writes this store under: the one the working copy
  // records once it has been read, else `computer`. Never fails; creates no file.
  StoreComputer identity();
  // Whether this build may write the working copy (creating it when missing).
  bool isWritable();

  static std::optional<std::string> meta(db::SharedStoreQueries& queries, const std::string& key);
  static void putMeta(db::SharedStoreQueries& queries, const std::string& key, const std::string& value);

  // The schema version of the open file; 0 without a row or for NULL.
  static std::int64_t userVersion(OneConnectionDriver& driver);
  // Creates or upgrades the file; answers whether every feature it lists is known.
  bool ensureSchema(OneConnectionDriver& driver);

  // ---- The data folder ----

  FolderClaim folderClaim() const;
  // Throws FolderGone or FolderUnreachable unless the folder is still this store's.
  void requireFolder() const;
  // Creates that one folder (never its parents); FolderGone when the parent is missing.
  void createOneLevel(const std::filesystem::path& folder) const;

  // "shared store: " + text to the local store's warning sink.
  void warn(const std::string& text) const;
  // "SharedStore(config, StoreKey(...), pc-1)"
  std::string text() const;

  // ---- Connections to any shared-store file ----

  // Busy timeout and synchronous NORMAL; read-only when asked.
  static ConnectionProperties connectionProperties(bool readOnly, int busyTimeoutMs = 10000);
  // Read-write, created when missing: for this user's working copies only.
  static Connection open(const std::filesystem::path& file, int busyTimeoutMs = 10000);
  // Read-only and defensive, for every file that is not this user's working copy; a
  // private copy (nobody else writes it while it is read) is opened immutable.
  static Connection openReadOnly(const std::filesystem::path& file, bool privateCopy = false);
  // Every key and value of store_meta. Throws SqliteError for a file without the table.
  static std::map<std::string, std::string> readMetaMap(Connection& connection);
  // One value of such a map; none when the key is missing.
  static std::optional<std::string> metaIn(const std::map<std::string, std::string>& values, const std::string& key);
  // The first answer of "PRAGMA quick_check" ("ok" for a sound file); none without one.
  static std::optional<std::string> quickCheck(Connection& connection);
  // The first answer of "PRAGMA integrity_check", which also compares every index with its
  // table (a flipped bit in a row id's table copy passes quick_check). Files taken in from
  // the data folder are small, so they get it after quick_check.
  static std::optional<std::string> integrityCheck(Connection& connection);
  // The text as an SQL string literal.
  static std::string sqlString(std::string_view text);
  // A meta value as a 64-bit integer: the whole text must be decimal digits with an
  // optional "-"; a value beyond the range saturates. None otherwise.
  static std::optional<std::int64_t> metaInteger(const std::optional<std::string>& text);

  // ---- Writes ----

  // One write transaction on the working copy.
  class Tx {
   public:
    Tx(Connection& conn, SharedStore& store, std::int64_t hlc) : conn_(conn), store_(store), hlc_(hlc) {}
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    // Writes one row as this computer's new version of it (header columns given by the
    // caller are dropped; the header is stamped here).
    void put(const std::string& table, const std::string& id, Row values);
    // Whether the working copy holds a live row with this id.
    bool hasOwn(const std::string& table, const std::string& id);
    // Stores a row exactly as given, header included, and takes over its clock.
    void putRaw(const std::string& table, Row row);
    // Every row of the table in the working copy, tombstones included.
    std::vector<SourceRow> own(const std::string& table);
    // id, origin (the identity's slug), updated_hlc (the next clock value), deleted.
    Row header(const std::string& id, bool deleted);
    std::int64_t nextHlc();

    std::int64_t hlc() const { return hlc_; }
    bool changed() const { return changed_; }

   private:
    void upsert(const std::string& table, Row row);

    Connection& conn_;
    SharedStore& store_;
    std::int64_t hlc_;
    bool changed_ = false;
  };

  // Runs block(tx) in one transaction on the working copy and keeps the meta values
  // generation, hlc and config_stem; a store that changed is marked for publishing.
  template <class Block>
  auto write(bool observePeers, std::optional<std::int64_t> generationFloor, Block&& block)
      -> std::invoke_result_t<Block&, Tx&> {
    using R = std::invoke_result_t<Block&, Tx&>;
    if constexpr (std::is_void_v<R>) {
      runWrite(observePeers, generationFloor, [&](Tx& tx) { block(tx); });
    } else {
      std::optional<R> result;
      runWrite(observePeers, generationFloor, [&](Tx& tx) { result.emplace(block(tx)); });
      return std::move(*result);
    }
  }

  // The clock value after `last`: the largest of the wall clock shifted left by 16, last
  // + 1 (saturating) and the floor.
  static std::int64_t nextHlcAfter(std::int64_t last, std::int64_t wallMillis);
  // The highest clock value a row stamped by then (epoch milliseconds) can carry.
  static std::int64_t lastHlcAt(std::int64_t epochMs);
  // The wall-clock milliseconds of this store's clock.
  std::int64_t wallMillis() const;

  // ---- Reads ----

  // The table's rows merged from every copy, tombstones included, in merge order.
  std::vector<MergedRow> merged(const std::string& table);
  // merged without the tombstones.
  std::vector<MergedRow> live(const std::string& table);
  // The live rows of the table in this computer's working copy alone.
  std::vector<MergedRow> ownLive(const std::string& table = "forecast_fetch");

  // The table's rows in one copy, every known column in order (absent where the copy
  // lacks it). Only a real table of the copy contributes (not a view or virtual table).
  static std::vector<SourceRow> readRows(Connection& connection, const std::string& table,
                                         const std::vector<std::string>& known);
  // Keeps per id the version with the highest clock (then the greater origin, then the
  // earlier input); output ordered by firstHlc, origin, id.
  static std::vector<MergedRow> mergeRows(const std::vector<SourceRow>& rows, const std::vector<std::string>& known);
  // A merged row as it is stored: its values with its id, origin, clock and deleted flag.
  static Row storedRow(const MergedRow& row);
  static bool sameValue(const ColumnValue& a, const ColumnValue& b) { return shared::sameValue(a, b); }
  // The one-line notice about a peer's copy.
  static std::string noticeLine(const std::string& name, const std::string& state, bool goodCopyExists);
  // The start of the problem of a peer whose copy would take the peers' copies of the
  // store past StoreOptions::peerCopiesCapBytes.
  static constexpr const char* TOO_LARGE = "too large (";

  // ---- Publishing ----

  // How long withPublishLock waits for both locks in all, and how often it polls the file
  // lock; tests shorten them.
  static constexpr std::int64_t PUBLISH_LOCK_WAIT_MS = 10000;
  static constexpr std::int64_t PUBLISH_LOCK_POLL_MS = 50;
  static std::atomic<std::int64_t> publishLockWaitMs;
  // The version a publish records in the working copy (default: the application's).
  static std::function<std::optional<std::string>()> publishedByVersion;

  // Publishes a checked snapshot of the working copy under this computer's published
  // name. Every ordinary failure becomes an outcome.
  PublishOutcome publish();
  // Runs block under the in-process lock and the file lock of publishLockFile; none when
  // both could not be had within publishLockWaitMs. Re-entrant on one thread.
  std::optional<PublishOutcome> withPublishLock(const std::function<PublishOutcome()>& block);
  // The publish steps; only under the publish lock. Throws what publish maps.
  // A snapshot that fails its integrity check answers FAILED with the failure in
  // `failedCheck` (an expected outcome of a damaged working copy, not a broken check).
  PublishOutcome publishLocked(std::exception_ptr& failedCheck);

  // Why this computer's published file must be published again although nothing was
  // written in this process: it is missing, it is not the file this computer published
  // last (truncated, garbled or replaced by another installation), or it lacks rows the
  // working copy holds (a run ended between its write and its publish). None when it is
  // up to date or there is no working copy. Reads only; never fails.
  std::optional<std::string> republishReason();

  // A store file that lies about its size in its header, or whose bytes changed, with its
  // size and time put back (bit rot, a tool that restores the time it found), has the
  // stamp this computer recorded at its publish. Its header is checked against the size
  // published at every look; its bytes only up to this size, compared with the SHA-256
  // of what was published ("published_sha256" in the working copy): reading a larger
  // file on every run would cost more than it is likely to find.
  static constexpr std::uintmax_t OWN_FILE_HASHED_BYTES = std::uintmax_t{16} << 20;
  static constexpr const char* PUBLISHED_HASH = "published_sha256";
  // Why this computer's published file, which has the stamp recorded at its publish, is not
  // what was published: its header states another size, or its bytes differ. None when
  // it is whole, or when nothing of it can be read now.
  std::optional<std::string> changedInPlace(const std::filesystem::path& published, const Stamp& stamp,
                                            const std::optional<std::string>& recordedHash) const;

  std::filesystem::path publishLockFile() const;
  // This process's partial file for this store (PublishPartial::fileOf).
  std::filesystem::path partialFile();
  std::filesystem::path publishedFileOf(const std::string& slug) const;
  // The snapshot while it is made and checked.
  std::filesystem::path snapshotFile() const;

  std::optional<std::string> lastPublishProblem() const;
  bool lastPublishUnreachable() const { return lastPublishUnreachable_.load(); }
  // What the last publish found at this computer's published name and replaced without
  // taking anything from it ("a named pipe that stood at its name", another store's
  // file); none when it found this computer's own file or nothing.
  std::optional<std::string> lastPublishReplaced() const;

  // Called with the name of each publish step as it is reached ("snapshot", "check",
  // "partial", "rename", "stamp"), so tests can stop a publish there.
  std::function<void(const std::string&)> publishStepHook;

  // The registry whose dirty set this store's writes join; none for a store built
  // directly. The registry outlives the store's writes.
  void joinRegistry(SharedStores* registry) { registry_.store(registry); }

  // ---- Peers ----

  // Refreshes every peer found in the data folder and answers the copies to use: the
  // listed peers' in listing order, then the kept copies of peers no longer listed, then
  // the sibling's. A listed file that is this installation's own stray is set aside for
  // the next publish to absorb.
  std::vector<PeerCopy> refreshPeersNow();
  PeerListing publishedPeerFiles();
  // The published files of the store of that key and kind, as publishedPeerFiles lists
  // them for a writer whose slug is `mine`; reads nothing but the folders' listings.
  static PeerListing publishedFilesOf(const StoreKey& key, const StoreSchema& schema, const std::string& mine);
  // Refreshes one peer from its published file; the copy to use, if any.
  std::optional<PeerCopy> refreshPeer(const std::string& folder, const std::string& slug,
                                      const std::filesystem::path& file);
  // Why a store file with these meta values is not this store's file of the writer `slug`
  // found in the store folder `folder`: "store kind X", "store id X" or "computer X" (X
  // the value, "null" when missing); none when it is. The peers' copies, the sibling,
  // seeding and absorbing this computer's published file all ask it.
  std::optional<std::string> ownershipProblem(const std::map<std::string, std::string>& meta,
                                              const std::string& folder, const std::string& slug) const;
  // Checks a copy: exactly one of the copy and the problem text. Read errors pass on.
  std::pair<std::optional<PeerCopy>, std::optional<std::string>> checkCopy(const std::filesystem::path& file,
                                                                            const std::string& folder,
                                                                            const std::string& slug);
  // The good copy at path when it is there and passes checkCopy; fails only when out of
  // memory.
  std::optional<PeerCopy> goodCopyFromDisk(const std::string& folder, const std::string& slug,
                                           const std::filesystem::path& path);
  // Moves a checked copy over the good copy: up to 5 tries 100 ms apart.
  void replaceGoodCopy(const std::filesystem::path& from, const std::filesystem::path& to);
  // Every peer this process knows, sorted by peer key, after a refresh.
  std::vector<StorePeer> peerList();
  // The peers whose latest look, in this process, left them out of reads: a problem and
  // no last good copy to read instead. Each as (peer key, problem), by peer key.
  std::vector<std::pair<std::string, std::string>> leftOutPeers() const;
  std::filesystem::path peersFolder() const { return localFolder_ / PEERS_FOLDER; }
  static std::filesystem::path stampFileOf(const std::filesystem::path& goodCopy);
  static std::optional<Stamp> readStamp(const std::filesystem::path& stampFile);
  // Records beside a good copy the stamp of the file it was copied from. Throws FileError.
  static void writeStamp(const std::filesystem::path& goodCopy, const Stamp& stamp);

  // No store file this program writes comes near this size: a larger file in the data
  // folder is refused unread (files::FileTooLargeError), never copied into memory or disk.
  static constexpr std::uintmax_t MAX_STORE_FILE_BYTES = std::uintmax_t{1} << 30;
  static constexpr std::size_t SQLITE_HEADER_BYTES = 100;
  static constexpr std::uintmax_t LARGEST_PAGE_BYTES = 65536;
  // How much of a store file of `size` bytes, whose first bytes are `head`, is copied:
  // page count x page size, as its SQLite header states (SQLite reads nothing past that,
  // so a tail there, which costs a sparse file nothing in the shared folder, is never
  // copied). A file whose length is off that by more than a page (cut short, or padded)
  // is refused with StoreFileSizeError; one stating more than MAX_STORE_FILE_BYTES with
  // files::FileTooLargeError. A file whose header states no size (not an SQLite file)
  // is copied up to SQLite's largest page, enough for its checks to say what it is.
  static std::uintmax_t storeFileLength(const std::filesystem::path& file, std::string_view head,
                                        std::uintmax_t size);
  // The page size and page count an SQLite header states (its first SQLITE_HEADER_BYTES
  // bytes); none when it is no SQLite header or states no size SQLite would trust.
  struct HeaderSize {
    std::uintmax_t pageBytes = 0;
    std::uint32_t pages = 0;
    std::uintmax_t bytes() const { return pageBytes * pages; }
  };
  static std::optional<HeaderSize> headerSize(std::string_view head);
  // files::copyRegularFile with that bound and length: how every file of the data folder
  // is copied.
  static void copyStoreFile(const std::filesystem::path& from, const std::filesystem::path& to);

  // The copy and move every peer file and the sibling go through (tests make them fail).
  // By default a copy refuses a symbolic link or anything but a regular file as source.
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> copyPeerFile;
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> movePeerCopy;
  // How this computer's own published file is copied out before it is absorbed.
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> copyOwnPublished;
  // Called at each step of refreshing a peer ("copied", "checked"), taking the sibling
  // ("sibling copied", "sibling checked") and seeding ("seed copied", "seed checked",
  // "start taken in"), so tests can stop there.
  std::function<void(const std::string&)> peerStepHook;

  // ---- Replication steps this store calls; see SharedStoreReplication.cpp ----

  // Starts a missing working copy from this computer's published file when it can;
  // answers whether the working copy exists now.
  bool seedFromPublished();
  // Seeds at once, taking the working copy an earlier version kept under the folded folder
  // name, else trying this computer's slug, then every slug this install has used. A
  // working copy started so (or, when the published file is there but cannot be read,
  // started empty) also takes in the rows of the working copy this computer keeps for the
  // folder this one came from (cameFrom), once, before it takes the working copy's name.
  bool seedNow();

  // One of this user's working copies of the store kept for another data folder.
  struct KeptCopy {
    std::string folder;  // its working folder's name under home/stores
    std::filesystem::path file;
    // Its meta values; none when it cannot be read now (cut short, damaged): then only its
    // name says whose it is, and only a record that names it takes it.
    std::optional<std::map<std::string, std::string>> meta;
  };
  // This user's working copies, under home, of the store of this key and kind kept for
  // other data folders (a config's folder moved or copied with its published files): the
  // very store id, written under `slug`, by name order. None for a store keyed by its
  // config's name (the same name in another folder is another store), and never a working
  // copy that records it was keyed so (KEYED_BY; one of an earlier build, which kept no
  // such record, when its id is its config's stem).
  static std::vector<KeptCopy> workingCopiesElsewhere(const StoreKey& key, const StoreSchema& schema,
                                                      const std::filesystem::path& home, const std::string& slug);

  // Where a folder came from, as far as its files and its own record tell.
  struct Origins {
    std::vector<KeptCopy> from;        // the working copies to take in
    std::vector<std::string> movedIn;  // of those, the ones kept for this very folder
    // When nothing tells which place it came from: the working copies it may have come
    // from (their folders are gone, or it cannot be told whether they are), none of which
    // is taken in; and of those, the ones that cannot be told (they record no folder's
    // path: an earlier build's, or one that cannot be read).
    std::vector<KeptCopy> possible;
    std::vector<KeptCopy> untold;
  };
  // The working copies this computer keeps for other folders that this folder came with:
  // the one that published this computer's files here (publishedFromHere), and those kept
  // for this very folder where it stood before (keptForThisFolder: it was moved, not
  // copied); with `byGoneFolders`, when neither is known, the one byGoneFolders finds.
  // Never fails.
  Origins cameFrom(const std::filesystem::path& published,
                   const std::optional<std::map<std::string, std::string>>& checkedMeta, const std::string& slug,
                   const std::vector<KeptCopy>& kept, bool byGoneFolders);
  // The working folder this folder's files say published them, this store's own included:
  // the one this computer's published file names (PUBLISHED_FROM, when the file reads whole
  // and is this store's file of `slug`; `checkedMeta` are its meta values from a checked
  // private copy, none when it did not read or check), else the one whose record of its
  // last publish the file's head is (PUBLISHED_HEAD, or for a whole file of an earlier
  // build PUBLISHED_HASH), else the one this computer's published file of another kind of
  // the store names (a folder's files move together). None when they tell nothing, or tell
  // of two alike.
  std::optional<std::string> publishedFromHere(const std::filesystem::path& published,
                                               const std::optional<std::map<std::string, std::string>>& checkedMeta,
                                               const std::string& slug, const std::vector<KeptCopy>& kept);
  // Those whose last write recorded this very folder (DATA_FOLDER): the folder was moved
  // from where they are kept, with or without its published files. A copy is another
  // folder, and so is a folder moved to another file system.
  std::vector<KeptCopy> keptForThisFolder(const std::vector<KeptCopy>& kept) const;
  // Where neither the folder's own record nor its files tell where it came from (moved to
  // another file system, its files lost or cut short below their head on the way): a move
  // leaves no folder behind, so it came from one whose folder is gone (placeOf), leaving
  // out those that a working copy whose record is among `records` or the kept ones took in
  // as they are now (TAKEN_IN). Of them the one whose record of its last publish this computer's published
  // file still matches on its first page (PUBLISHED_PAGE), else the only one; none while
  // two or more may be it, or one that cannot be told is there beside it.
  Origins byGoneFolders(const std::filesystem::path& published, const std::vector<KeptCopy>& kept,
                        const std::vector<std::map<std::string, std::string>>& records);
  // Whether the data folder a working copy was kept for still stands where it was (the
  // path it records, DATA_FOLDER_PATH, still holds the folder DATA_FOLDER names), is gone
  // (nothing there, or another folder), or cannot be told (no path recorded, the working
  // copy cannot be read, or the path cannot be looked at now).
  enum class Place { STANDS, GONE, UNTOLD };
  static Place placeOf(const KeptCopy& kept);
  // At the first use of the store in a process: takes in the rows of the working copies
  // this folder came with (cameFrom) that this one has not taken in as they are now
  // (TAKEN_IN; the publisher only once per published file, TOOK_IN_FROM; the one whose
  // folder is gone once per arrival of this folder, when it is not the one this working
  // copy was last written for), and again those an earlier take-in could not read
  // (TAKE_IN_PENDING), and marks the store for publishing with what it took in and from
  // where. A missing working copy is started so (seedNow). What could not be taken in is
  // said in the run's result lines.
  void takeInWhereItCameFrom();

  // The meta value a publish writes into the working copy it snapshots, so that the file
  // says which working folder published it: "<generation>:<working folder name>". Peers
  // and older builds ignore it. An older build of this computer that starts a working copy
  // from such a file and publishes it after a write leaves it standing beside a generation
  // that is no longer its own: only a value whose generation is the file's counts.
  static constexpr const char* PUBLISHED_FROM = "published_from";
  static std::string publishedFromValue(const std::string& generation, const std::string& folder);
  // The working folder a store file's meta values name as its publisher; none when they
  // name none, or name it beside another generation.
  static std::optional<std::string> publishedFromIn(const std::map<std::string, std::string>& meta);
  // What a publish records of the head of what it published: "<bytes>:<SHA-256>" of its
  // first two pages (the header and the schema, then the meta values, whose generation and
  // clock no other publish shares), so that a copy of it cut short still tells whose
  // publish it was. None for a file shorter than that or without a page size.
  static constexpr const char* PUBLISHED_HEAD = "published_head";
  // The same of its first page alone (the header and the schema), which a copy cut short
  // below two pages still matches: it tells apart only publishes of different sizes.
  static constexpr const char* PUBLISHED_PAGE = "published_page";
  static std::optional<std::string> headRecordOf(std::string_view content, int pages = 2);
  // Whether the working copy's key was a stated (or recovered) id, "id", or its config's
  // name, "name": only the first is taken in by a working copy of another folder.
  static constexpr const char* KEYED_BY = "keyed_by";
  static const char* keyedBy(const StoreKey& key) { return key.minted() ? "id" : "name"; }
  // "<this computer's published file, as fileIdentity gives it>|<working folder name>" of
  // the last look at where the published file came from (the name empty when nothing came
  // with it), so that a run killed before its publish does not take it in again.
  static constexpr const char* TOOK_IN_FROM = "took_in_from";
  // "<working folder name> <generation>", one a line: the working copies taken in whole,
  // each as it was then; one taken in is taken in again only once it has changed. A copy's
  // origin, taken in only up to when the copy was made, is not listed.
  static constexpr const char* TAKEN_IN = "taken_in";
  // "<working folder name>|<folderIdentity of the data folder>", written with each write:
  // the folder a working copy was kept for, as the folder itself is known. A seed's value,
  // of the working copy that published it, names another working folder and counts for
  // none.
  static constexpr const char* DATA_FOLDER = "data_folder";
  // "<working folder name>|<the data folder's path>", written beside DATA_FOLDER: where the
  // folder was, so that a run elsewhere can tell whether it is still there.
  static constexpr const char* DATA_FOLDER_PATH = "data_folder_path";
  // "<working folder name>|<folderIdentity of the data folder>|<epoch ms>": when this
  // folder was made, on this computer's clock, as the first take-in that needed it (a copy
  // of a folder that still stands) measured it (dataFolderAgeMs); later take-ins of the
  // same folder go by it.
  static constexpr const char* FOLDER_MADE = "folder_made_ms";
  // How long ago the data folder was made, or the published folder in it when that was
  // made later: its birth time against the time stamp its file system gives a file
  // written there now, both on the folder's own clock, never this computer's. None where
  // the file system keeps no birth time or nothing can be written there.
  std::optional<std::int64_t> dataFolderAgeMs() const;
  // The same of any folder, the later of its birth and that of the folder `inside` it,
  // where the clock is read.
  static std::optional<std::int64_t> folderAgeOf(const std::filesystem::path& folder,
                                                 const std::filesystem::path& inside);
  // "<device>:<inode>:<birth time>" of a folder (links followed): a folder moved on its
  // file system keeps it, a copy does not, nor one made where another was removed. None
  // when it cannot be looked at, and on a file system that keeps no birth times.
  static std::optional<std::string> folderIdentity(const std::filesystem::path& folder);
  // The working folder names, one a line, of the working copies a take-in could not read,
  // and of those a working copy taken in was still to take in.
  static constexpr const char* TAKE_IN_PENDING = "take_in_pending";
  // "<device>:<inode>:<size>:<modification ns>" of a regular file (a link is not
  // followed): what tells one version of one file from any other. None for anything else.
  static std::optional<std::string> fileIdentity(const std::filesystem::path& file);
  // The meta values of a store file, read from a private copy of it; with `checked`, none
  // unless it passes quick_check and integrity_check. None when it cannot be read.
  static std::optional<std::map<std::string, std::string>> metaOfCopy(const std::filesystem::path& copy,
                                                                      bool checked);
  // The checked meta values of `file`, read from a private copy of it in the working
  // folder; none when it cannot be copied, read or checked.
  std::optional<std::map<std::string, std::string>> checkedMetaOf(const std::filesystem::path& file);

  // Takes the working copy an earlier version kept for this store id under the folder name
  // it gave every id (safe(id) + "-" + folderHash) when that name is no longer this store's;
  // whether the working copy exists now.
  bool takeEarlierWorkingCopy();
  // Seeds from the published file of that slug; whether the working copy exists now.
  bool seedFrom(const std::string& slug);
  // Empties the payload of tombstones once per process and store.
  void scrubTombstonePayloads(Connection& connection);
  // The peers' last good copies (and the sibling), refreshed.
  std::vector<PeerCopy> peersNow();
  // Puts the store into the registry's set of stores to publish; with why, when nothing
  // this run wrote is the reason (the run's result says why it was published). What the
  // publish running on this thread takes in before its snapshot (seeding, its own file,
  // strays) that snapshot carries: it leaves the store out of the set, keeping only the
  // why for that publish's report, and a publish that then ends busy or failed puts it in.
  void markDirty(std::optional<std::string> why = std::nullopt);
  // Copies the source's live rows of the kind's kept tables into this working copy; with
  // a bound, only those whose clock is not above it. Answers how many it copied and how
  // many it left out for the bound. std::invalid_argument for a source of another kind.
  struct CopiedRows {
    std::size_t copied = 0;
    std::size_t later = 0;
    std::set<std::string> origins;  // the writer slugs of the rows it copied
  };
  CopiedRows copyKeptRows(SharedStore& source, std::optional<std::int64_t> hlcBound = std::nullopt);

  // ---- The sibling: a checked copy of this computer's published file that holds rows
  // the working copy may lack (another process or installation published it) ----

  struct Sibling {
    std::optional<Stamp> sourceStamp;  // the published file's stamp it was copied at
    PeerCopy copy;
  };
  // "own-published." + kind + ".db" in the local folder.
  std::filesystem::path siblingFile() const;
  // Brings the sibling up to date with the published file; its copy, or none.
  std::optional<PeerCopy> refreshSibling();
  // The sibling file as found on disk when it checks as this store's own.
  std::optional<Sibling> siblingFromDisk();
  // Copies and checks the published file and makes it the sibling.
  std::optional<PeerCopy> takeSibling(const std::filesystem::path& published, const Stamp& stamp);
  // Forgets the sibling and deletes its files.
  void dropSibling();
  // A temporary copy of the file in the local folder (copyOwnPublished); none when the
  // file is missing; PublishedBusy when it cannot be copied now.
  std::optional<std::filesystem::path> copyOut(const std::filesystem::path& file);
  // Deletes the temporary copies that killed processes left in the working folder and the
  // peers' folders (PrivateCopy::sweepLeftovers), and in those of the store's other places
  // (otherWorkingFolders), there with the fixed names of a killed publish or seeding too.
  // Never fails.
  void sweepLeftovers();
  // Runs the operation on a temporary copy of the file; false (after a warning) when the
  // copy or the operation failed. The copy is deleted on every path.
  bool withCopyOf(const std::filesystem::path& file, const std::function<void(const std::filesystem::path&)>& operation);

  // ---- Absorbing this computer's own published file and its strays; see
  // SharedStoreAbsorb.cpp ----

  // Takes back the rows of this computer's published file before it is replaced; false
  // when it is newer than a working copy this build may not write (do not publish).
  bool absorbOwnPublished(bool writable);
  // Absorbs every listed stray that proves to be this installation's own into target;
  // answers the ones absorbed with their stamps as read.
  std::map<std::filesystem::path, Stamp> absorbStraysInto(SharedStore& target);
  // Retires each absorbed stray that still has the stamp it was absorbed at.
  void retireStrays(const std::map<std::filesystem::path, Stamp>& absorbed);
  void absorbFile(const std::filesystem::path& file, std::optional<std::int64_t> generationFloor);
  // Merges the source's rows into the working copy in one write transaction.
  void absorbFrom(Connection& source, std::optional<std::int64_t> generationFloor);
  // Merges the source's rows into the transaction's file row by row, each id taking the
  // version that wins the merge; with a bound, only the rows whose clock is not above it.
  // Answers how many rows it wrote.
  std::size_t takeRowsFrom(Tx& tx, Connection& source, std::optional<std::int64_t> hlcBound = std::nullopt);
  // Whether a file found under the store folder `folder` with the file-name slug `slug`,
  // of which `copy` is a local copy, is this installation's own file under another name.
  bool isOwnStray(const std::filesystem::path& copy, const std::string& folder, const std::string& slug);
  // Whether a writer slug is one this installation has written under here.
  bool isThisInstall(const std::string& slug);
  // True when the file is gone afterwards (moved aside and deleted); false when kept.
  bool deleteIfStampIs(const std::filesystem::path& file, const std::optional<Stamp>& expected);
  // size + ":" + modification time; none for none.
  static std::optional<std::string> stampKey(const std::optional<Stamp>& stamp);
  // The working copy's "published_stamp"; none without a working copy or value.
  std::optional<std::string> recordedPublishStamp();
  // The strays found so far, with their stamps when found.
  std::map<std::filesystem::path, Stamp> strays() const;

 private:
  void useWorking(const std::function<void(OneConnectionDriver&, bool)>& block);
  void runWrite(bool observePeers, std::optional<std::int64_t> generationFloor, const std::function<void(Tx&)>& block);
  // The meta values each write of rows keeps of who wrote them for what: config_stem,
  // KEYED_BY, DATA_FOLDER and DATA_FOLDER_PATH.
  void putWritersMeta(db::SharedStoreQueries& queries) const;
  void pinIdentity(db::SharedStoreQueries& queries);
  // Starts the working copy from the checked seed (or, without one, from an empty store
  // file) and the working copies kept for the folder it came from, under a private name,
  // then links it into place unless a working copy appeared meanwhile. `published` is the
  // identity (fileIdentity) of the published file it was started for.
  void startWorkingCopy(const std::optional<std::filesystem::path>& seed, const Origins& origins,
                        const std::vector<KeptCopy>& kept, const std::optional<std::string>& published);
  // Starts the working copy, when this computer's published file is missing or cannot be
  // read, from the working copy it came from alone; whether one exists now.
  bool startFromWhereItCameFrom();
  // Takes the rows of the working copy into the open file in one transaction, raising its
  // generation above theirs, and records the take-in (TOOK_IN_FROM for the published file
  // of identity `published`) or, when the copy cannot be read, that it is pending. The
  // rows of a copy's origin (a folder that still stands, or this folder's own record of when
  // it was made: FOLDER_MADE) come in only up to when this folder was made, give or take
  // the clocks' slack; those of a working copy kept for this very folder (`movedIn`) all.
  struct TakenIn {
    std::size_t rows = 0;
    std::optional<std::string> problem;  // why the copy could not be read
    bool undated = false;                // a copy's origin taken in whole: when the folder was made cannot be told
    std::vector<std::string> carried;    // what the copy was still to take in, now this one's
  };
  TakenIn takeInto(OneConnectionDriver& target, const KeptCopy& from, const std::optional<std::string>& published,
                   bool movedIn);
  // Takes the origins into the open file (takeInto), then each of `kept` that a working
  // copy taken in was still to take in (its TAKE_IN_PENDING), once each; what came of each.
  std::vector<std::pair<KeptCopy, TakenIn>> takeAllInto(OneConnectionDriver& target, const Origins& origins,
                                                        const std::vector<KeptCopy>& kept,
                                                        const std::optional<std::string>& published);
  // Tells what a take-in made of `from`: the reason this store is published for, or the
  // run's line and a warning when it could not read it.
  void reportTakeIn(const TakenIn& taken, const KeptCopy& from, bool started);
  // The run's line that no working copy kept elsewhere was taken in, since nothing said
  // which this folder came from (`cause`): those it may have come from, else all of them.
  void reportNoneTakenIn(const Origins& origins, const std::vector<KeptCopy>& kept, const std::string& cause);
  // The working folder names of the store's other places, under home/stores, whether or
  // not their working copies read: their leftovers are swept with this store's own.
  std::vector<std::filesystem::path> otherWorkingFolders() const;
  // A line for the run's result file (SharedStores::addRunLine); none for a store built
  // directly.
  void addRunLine(const std::string& line) const;
  // "Shared store: the <kind> store of <stem> (store <id>)"
  std::string storeLinePrefix() const;
  // Records what the running publish replaces unread at the published name.
  void noteReplaced(std::string what);
  // The "too large (" problem when the incoming copy, in place of the good copy at
  // `replaced`, would take the last good copies of this store's peers past their bound.
  std::optional<std::string> beyondPeerCopiesCap(const std::filesystem::path& replaced,
                                                 const std::filesystem::path& incoming) const;

  StoreKey key_;
  const StoreSchema& schema_;
  StoreComputer computer_;
  std::filesystem::path home_;
  StoreOptions options_;
  std::filesystem::path localFolder_;
  std::filesystem::path workingFile_;
  std::filesystem::path publishedFolder_;

  std::atomic<std::shared_ptr<const StoreComputer>> identity_;
  std::atomic<bool> payloadScrubbed_{false};
  // The thread whose publish is taking rows in before its snapshot, and whether it took any.
  std::atomic<std::thread::id> takingBackOn_{};
  std::atomic<bool> tookBack_{false};
  std::atomic<SharedStores*> registry_{nullptr};
  mutable std::mutex peersMutex_;
  std::map<std::string, std::shared_ptr<const PeerState>> peers_;
  mutable std::mutex publishStateMutex_;
  std::optional<std::string> lastPublishProblem_;
  std::optional<std::string> lastPublishReplaced_;
  std::atomic<bool> lastPublishUnreachable_{false};
  std::recursive_mutex storeLock_;
  std::atomic<std::shared_ptr<const Sibling>> sibling_;
  std::atomic<bool> siblingLoaded_{false};
  mutable std::mutex straysMutex_;
  std::map<std::filesystem::path, Stamp> strays_;
};

}  // namespace vesperline::store::shared

template <>
struct std::hash<vesperline::store::shared::StorePeer> {
  std::size_t operator()(const vesperline::store::shared::StorePeer& peer) const noexcept { return peer.hash(); }
};

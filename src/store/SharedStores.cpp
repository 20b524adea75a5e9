#include "store/SharedStores.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "model/ThisComputer.h"
#include "store/Fallback.h"
#include "store/JsonMirror.h"
#include "store/LocalStore.h"
#include "store/StoreIds.h"
#include "store/shared/db/SharedStoreDatabase.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/log/Log.h"
#include "support/platform/Platform.h"
#include "support/settings/Settings.h"

namespace vesperline::store {

namespace {

void warn(const std::string& text) { LocalStore::warn("shared store: " + text); }

// The name of a working-copy file, "[a-z]+\.db" as a whole.
bool isWorkingDb(const std::string& name) {
  if (!name.ends_with(".db") || name.size() == 3) return false;
  return std::all_of(name.begin(), name.end() - 3, [](char c) { return c >= 'a' && c <= 'z'; });
}

std::int64_t modifiedMs(const std::filesystem::path& file) {
  const auto stamp = mirror::stampOf(file);
  return stamp ? stamp->mtimeNs / 1'000'000 : 0;
}

// Installs the task to run when the process ends, once the logger publishing reports
// through exists, so the task runs before it goes (objects made before the task is
// registered are destroyed after it runs). The stores' own statics that publishing
// reaches are never destroyed.
void atProcessExit(std::function<void()> task) {
  log::prepare(log::PROGRAM_LOGGER);
  platform::atExit(std::move(task));
}

}  // namespace

SharedStores::SharedStores() : SharedStores(Options{}) {}

SharedStores::SharedStores(Options options) : options_(std::move(options)) {}

SharedStores& SharedStores::instance() {
  static SharedStores* registry = new SharedStores();
  return *registry;
}

bool SharedStores::disabled() { return settings::asBool(DISABLED_PROPERTY, false); }

std::filesystem::path SharedStores::home() const {
  return options_.home ? options_.home() : LocalStore::homeFolder();
}

StoreComputer SharedStores::computer() const {
  return options_.computer ? options_.computer() : StoreComputer::thisOne();
}

void SharedStores::configure(bool publishOnExit) {
  if (!publishOnExit || exitHookInstalled_.load()) return;
  if (settings::get(NO_EXIT_PUBLISH_PROPERTY) == std::optional<std::string>("true")) return;
  std::lock_guard lock(hookMutex_);
  if (exitHookInstalled_.load()) return;
  auto task = [this] {
    if (!exitTaskRan_.exchange(true)) runExitThread();
  };
  if (options_.installExitHook) {
    options_.installExitHook(task);
  } else {
    atProcessExit(task);
  }
  exitHookInstalled_.store(true);
}

void SharedStores::runExitTaskNow() {
  if (!exitHookInstalled_.load() || exitTaskRan_.exchange(true)) return;
  runExitThread();
}

void SharedStores::runExitThread() {
  std::thread exitThread([this] {
    platform::nameThisThread(EXIT_THREAD);
    try {
      if (options_.exitTask) {
        options_.exitTask();
      } else {
        publishDirty();
      }
    } catch (...) {
      // Nothing is left to tell at exit; the next run publishes what stays dirty. A thread
      // lets nothing out (it would end the process), so this is no fall-back.
    }
  });
  exitThread.join();
}

std::shared_ptr<shared::SharedStore> SharedStores::forConfig(const std::filesystem::path& config,
                                                             const std::string& kind) {
  if (disabled()) return nullptr;
  const auto cannotOpen = [&](const std::exception_ptr& failure) -> std::shared_ptr<shared::SharedStore> {
    warn("could not open the " + kind + " store of " + config.filename().string() + ": " +
         failures::failureText(failure));
    return nullptr;
  };
  return orFallBack(
      [&]() -> std::shared_ptr<shared::SharedStore> {
        const std::filesystem::path h = home();
        const auto key = StoreIds::keyFor(config, h);
        if (!key) return nullptr;
        // A kind no store is built for is the caller's mistake, which `of` lets through;
        // here it is told like any store that will not open.
        if (!StoreSchema::builtInOrNull(kind)) {
          return cannotOpen(std::make_exception_ptr(StoreSchema::unknownKind(kind)));
        }
        auto store = of(*key, kind, computer(), h);
        if (!store) return nullptr;
        if (key->copiedFrom()) seedCopy(*store, *key->copiedFrom());
        return store;
      },
      cannotOpen);
}

std::shared_ptr<shared::SharedStore> SharedStores::of(const StoreKey& key, const std::string& kind) {
  return of(key, StoreSchema::forKind(kind), computer(), home());
}

std::shared_ptr<shared::SharedStore> SharedStores::of(const StoreKey& key, const std::string& kind,
                                                      const StoreComputer& computer,
                                                      const std::filesystem::path& home) {
  return of(key, StoreSchema::forKind(kind), computer, home);
}

std::shared_ptr<shared::SharedStore> SharedStores::of(const StoreKey& key, const StoreSchema& schema,
                                                      const StoreComputer& computer,
                                                      const std::filesystem::path& home) {
  if (disabled()) return nullptr;
  const std::string id = instanceId(key, schema.kind(), computer, home);
  std::shared_ptr<shared::SharedStore> made;
  {
    std::lock_guard lock(mutex_);
    auto& slot = stores_[id];
    // Making the object only works out its paths; no file is touched under the lock.
    if (slot) return slot;
    slot = std::make_shared<shared::SharedStore>(key, schema, computer, home, options_.storeOptions);
    slot->joinRegistry(this);
    made = slot;
  }
  // Copies a killed process left go first. What is on disk, not what this process wrote,
  // decides what is published: a run that ended between its write and its publish, or a
  // published file damaged or replaced since, is published again by the run that first
  // uses the store.
  made->sweepLeftovers();
  // The working copy this computer keeps of the store for the folder this one came from
  // (moved or copied, or moved back) may hold rows its published file lacks: they are
  // taken in at once, starting the working copy when it is missing, so that this run
  // publishes them.
  const auto keptElsewhere = [&](const StoreSchema& kind) {
    return !shared::SharedStore::workingCopiesElsewhere(key, kind, home, computer.slug()).empty();
  };
  bestEffort([&] { made->takeInWhereItCameFrom(); });
  markDirtyIfBehind(made);
  // A run opens only the stores it needs (one with nothing to plan, only the config's),
  // but every store of the config this computer keeps a working copy of is looked at, so
  // that a plans file damaged or left behind is published again by whichever run comes.
  const auto& kinds = StoreSchema::CONFIG_KINDS();
  if (std::find(kinds.begin(), kinds.end(), schema.kind()) != kinds.end()) {
    for (const auto& kind : kinds) {
      const StoreSchema& other = StoreSchema::forKind(kind);
      if (kind != schema.kind() &&
          (files::namePresent(shared::SharedStore::workingFileOf(key, other, home)) || keptElsewhere(other))) {
        of(key, other, computer, home);
      }
    }
  }
  return made;
}

std::string SharedStores::instanceId(const StoreKey& key, const std::string& kind, const StoreComputer& computer,
                                     const std::filesystem::path& home) {
  return files::absoluteNormal(home).string() + "|" + key.localKey() + "|" + kind + "|" + computer.slug();
}

void SharedStores::forget(const std::shared_ptr<shared::SharedStore>& store) {
  if (!store) return;
  dropFromPublishing(*store);
  std::lock_guard lock(mutex_);
  std::erase_if(stores_, [&](const auto& entry) { return entry.second == store; });
  seedsTried_.erase(store.get());
}

namespace {

// A working copy whose start from the store its config was copied from failed carries
// this meta value until a start succeeds, so the next run tries again.
constexpr const char* SEED_PENDING = "seed_pending";
// The peers of the original that the start read, or found it had nothing to read of (a
// stray of this installation), one peer key a line. A peer of the original whose file
// first appears after the start (a share that syncs late) has its rows taken in by the
// first run that finds it there, once, as an unreadable peer's are when it reads.
constexpr const char* SEED_PEERS = "seed_peers";
// This computer's wall clock, in epoch milliseconds, when the start was first made. What a
// later run takes in for the start (a late peer's rows, a pending start's) goes by it.
constexpr const char* SEED_STARTED = "seed_started_ms";

struct SeedState {
  bool pending = false;
  std::optional<std::set<std::string>> peers;  // none for a start that kept no such record
  std::optional<std::int64_t> startedMs;       // none for a start that kept no such record
};

SeedState seedState(shared::SharedStore& store) {
  if (!files::present(store.workingFile())) return {};
  return orFallBack(
      [&] {
        return store.withWorking([](OneConnectionDriver& driver, Connection&, bool) {
          shared::db::SharedStoreQueries q(driver);
          SeedState state;
          state.pending = shared::SharedStore::meta(q, SEED_PENDING).value_or("") == "1";
          state.startedMs = shared::SharedStore::metaInteger(shared::SharedStore::meta(q, SEED_STARTED));
          if (const auto peers = shared::SharedStore::meta(q, SEED_PEERS)) {
            state.peers.emplace();
            for (std::size_t at = 0; at < peers->size();) {
              const std::size_t end = std::min(peers->find('\n', at), peers->size());
              if (end > at) state.peers->insert(peers->substr(at, end - at));
              at = end + 1;
            }
          }
          return state;
        });
      },
      [] { return SeedState{}; });
}

// Records whether the start is pending (the mark is cleared only where it stands) and,
// when given, the peers it has read and when it was first made.
void putSeedState(shared::SharedStore& store, bool pending, const std::optional<std::set<std::string>>& peers,
                  std::optional<std::int64_t> startedMs) {
  store.withWorking([&](OneConnectionDriver& driver, Connection&, bool writable) {
    if (!writable) return;
    shared::db::SharedStoreQueries q(driver);
    if (startedMs) shared::SharedStore::putMeta(q, SEED_STARTED, std::to_string(*startedMs));
    if (pending || shared::SharedStore::meta(q, SEED_PENDING)) {
      shared::SharedStore::putMeta(q, SEED_PENDING, pending ? "1" : "");
    }
    if (peers) {
      std::string lines;
      for (const auto& key : *peers) lines += (lines.empty() ? "" : "\n") + key;
      shared::SharedStore::putMeta(q, SEED_PEERS, lines);
    }
  });
}

// The peer keys of the original's published files as this computer lists them now.
std::set<std::string> listedPeers(shared::SharedStore& store, const StoreKey& copiedFrom) {
  std::set<std::string> keys;
  for (const auto& [folder, file] :
       shared::SharedStore::publishedFilesOf(copiedFrom, store.schema(), store.identity().slug()).files) {
    if (const auto slug = store.schema().slugOf(file.filename().string())) keys.insert(folder + "/" + *slug);
  }
  return keys;
}

}  // namespace

void SharedStores::seedCopy(shared::SharedStore& store, const StoreKey& copiedFrom) {
  const SeedState seed = seedState(store);
  const bool working = files::present(store.workingFile());
  // Peers of the original first listed after the start.
  std::set<std::string> arrived;
  if (!seed.pending && (working || files::present(store.publishedFile()))) {
    // Started: only a peer's file that was not there at the start is taken in, once per
    // process (a start that kept no record of its peers is left as it is).
    if (!working || !seed.peers) return;
    {
      std::lock_guard lock(mutex_);
      if (!seedsTried_.insert(&store).second) return;
    }
    for (const auto& key : listedPeers(store, copiedFrom)) {
      if (seed.peers->count(key) == 0) arrived.insert(key);
    }
    if (arrived.empty()) return;
  } else {
    // A start left pending is tried again by the next run, not by every lookup of this one.
    std::lock_guard lock(mutex_);
    if (!seedsTried_.insert(&store).second && seed.pending) return;
  }
  const bool start = !seed.pending && arrived.empty();
  // A start kept no moment before this build: it counts from now on.
  const std::int64_t startedMs = seed.startedMs.value_or(store.wallMillis());
  const std::optional<std::int64_t> newStart = seed.startedMs ? std::nullopt : std::optional(startedMs);
  orFallBack(
      [&]() {
        std::lock_guard lock(store.storeLock());
        if (start && files::present(store.workingFile())) return;
        // Listed before the rows are read, so a file that arrives meanwhile is taken next time.
        std::set<std::string> looked = listedPeers(store, copiedFrom);
        std::vector<std::pair<std::string, std::string>> leftOut;
        shared::SharedStore::CopiedRows copied;
        if (auto source = of(copiedFrom, store.schema(), store.computer(), store.home())) {
          // A later look (a late peer, a pending start) takes only what the original held at
          // the start: a row its own clock stamped after the start, by more than the slack
          // the computers' clocks may differ by, is the original's alone (a computer that
          // first planned the original after the copy was made brings nothing).
          copied = store.copyKeptRows(
              *source, start ? std::nullopt
                             : std::optional(shared::SharedStore::lastHlcAt(startedMs + LATE_ROWS_CLOCK_SLACK_MS)));
          // A peer the start could not read (a file a partial sync cut short, one being
          // replaced, a named pipe at its name) holds rows the copy must not go without: the
          // start stays pending. So does this computer's own published file of the original
          // when it could not start the original's working copy.
          if (!store.schema().keptTables().empty()) {
            leftOut = source->leftOutPeers();
            if (!files::present(source->workingFile()) && files::namePresent(source->publishedFile())) {
              leftOut.emplace_back("/" + source->identity().slug(),
                                   "unreadable (this computer's own file did not start its working copy)");
            }
          }
        }
        // Opens the working copy, which makes it with its schema when nothing was copied.
        store.isWritable();
        for (const auto& [peer, problem] : leftOut) looked.erase(peer);
        std::optional<std::set<std::string>> peers;
        if (start || seed.peers) {
          peers = std::move(looked);
          if (seed.peers) peers->insert(seed.peers->begin(), seed.peers->end());
        }
        putSeedState(store, !leftOut.empty(), peers, newStart);
        const std::string copy = "Shared store: the store of " + store.key().stem() + " (store " +
                                 store.key().storeId() + ", copied from store " + copiedFrom.storeId() + ")";
        for (const auto& [peer, problem] : leftOut) {
          const std::string file = store.schema().publishedName(peer.substr(peer.find('/') + 1));
          addRunLine(copy + " was started without the rows of " + file + " \u2014 " + problem +
                     "; tried again on the next run.");
        }
        // Only the files whose writers' rows came in: a late peer whose rows were all
        // stamped after the start brought none.
        std::string taken;
        for (const auto& peer : arrived) {
          const std::string slug = peer.substr(peer.find('/') + 1);
          if (!peers || peers->count(peer) == 0 || copied.origins.count(slug) == 0) continue;
          taken += (taken.empty() ? "" : ", ") + store.schema().publishedName(slug);
        }
        if (!taken.empty()) addRunLine(copy + " took in the rows of " + taken + ", which arrived after its start.");
        if (copied.later > 0) {
          addRunLine(copy + " left out " + std::to_string(copied.later) + (copied.later == 1 ? " row" : " rows") +
                     " of the original stamped after its start by the clock of the computer that wrote " +
                     (copied.later == 1 ? "it." : "them."));
        }
      },
      [&](const std::exception_ptr& failure) {
        warn("could not start " + store.key().text() + " from the store it was copied from (" + copiedFrom.storeId() +
             "): " + failures::failureText(failure));
        // No working copy could be made: the next run starts it anyway, and records its
        // peers as a first start does.
        bestEffort([&] {
          putSeedState(store, true, start ? std::optional<std::set<std::string>>(std::set<std::string>{}) : seed.peers,
                       newStart);
        });
      });
}

std::vector<std::pair<std::string, std::int64_t>> SharedStores::workingCopySlugs(const std::filesystem::path& home) {
  const std::filesystem::path root = home / shared::SharedStore::STORES_FOLDER;
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return {};
  return orFallBack(
      [&]() -> std::vector<std::pair<std::string, std::int64_t>> {
        std::vector<std::pair<std::string, std::int64_t>> out;
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
          if (entry.is_directory(ec)) folders.push_back(entry.path());
        }
        for (const auto& folder : folders) {
          std::vector<std::filesystem::path> files;
          std::filesystem::directory_iterator listing(folder, ec);
          if (ec) continue;  // a folder that cannot be listed contributes nothing
          for (const auto& entry : listing) {
            if (entry.is_regular_file(ec) && isWorkingDb(entry.path().filename().string())) {
              files.push_back(entry.path());
            }
          }
          for (const auto& file : files) {
            // A copy that cannot be opened or read contributes nothing.
            bestEffort([&] {
              Connection connection = shared::SharedStore::open(file);
              const auto meta = shared::SharedStore::readMetaMap(connection);
              const auto slug = meta.find("computer_slug");
              if (slug != meta.end() && isSlug(slug->second)) out.emplace_back(slug->second, modifiedMs(file));
            });
          }
        }
        return out;
      },
      [&](const std::exception_ptr& failure) -> std::vector<std::pair<std::string, std::int64_t>> {
        warn("could not read the computer names " + root.string() + " states: " + failures::failureText(failure));
        return {};
      });
}

std::vector<std::string> SharedStores::thisInstallSlugs(const std::filesystem::path& home,
                                                        const std::string& installId) {
  std::int32_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home / shared::SharedStore::STORES_FOLDER, ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  if (ec) count = 0;
  const std::string cacheKey = files::absoluteNormal(home).string() + "|" + installId;
  {
    std::lock_guard lock(slugsMutex_);
    if (auto it = installSlugs_.find(cacheKey); it != installSlugs_.end() && it->second.folders == count) {
      return it->second.slugs;
    }
  }
  auto pairs = workingCopySlugs(home);
  std::erase_if(pairs, [&](const auto& p) { return !p.first.ends_with("-" + installId); });
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> slugs;
  for (const auto& p : pairs) {
    if (std::find(slugs.begin(), slugs.end(), p.first) == slugs.end()) slugs.push_back(p.first);
  }
  std::lock_guard lock(slugsMutex_);
  installSlugs_[cacheKey] = InstallSlugs{slugs, count};
  return slugs;
}

void SharedStores::hide(const std::filesystem::path&) {}

StoreComputer StoreComputer::thisOne() {
  const std::filesystem::path home = LocalStore::homeFolder();
  const std::filesystem::path idDir = ThisComputer::defaultIdDir();
  const std::string slug =
      ThisComputer::storeSlug(idDir, ThisComputer::processEnvironment(), [] { return ThisComputer::etcHostnameOrNull(); },
                              ThisComputer::logWarning(), [&] { return SharedStores::workingCopySlugs(home); });
  const auto installId = ThisComputer::installIdOf(idDir, [](const std::string&) {});
  return StoreComputer(slug, ThisComputer::name(), installId);
}

}  // namespace vesperline::store

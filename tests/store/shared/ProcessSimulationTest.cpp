// The replication simulation with every computer's work done in processes of its own:
// each step is a fresh process over the computer's home (so every step is a restart),
// publishers meet in the real file lock, and processes are killed at the publish steps,
// while seeding and while taking a peer's copy; runs are killed between their write and
// their publish, published files are truncated, garbled or deleted or replaced by another
// store's, a computer's per-user folder is copied to a second installation (which then
// publishes at the same moment as the first), a config is copied while the one peer of
// its store cannot be read (its file cut short, or a named pipe, a folder or a link at its
// name), the config's folder is moved (also to another file system, its published file
// cut short on the way) while published files lack rows, and copied while time passes
// before the copy's first run. Computers also
// archive plans in the config's plans store, which the quiet runs never open themselves. After each fault a quiet round
// (every computer runs a command that opens only the config store and writes nothing, as a run with nothing to plan
// does, which publishes what the registry finds behind, then every computer reads) must reach the model.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "store/PlanArchive.h"
#include "store/SharedStores.h"
#include "store/StoreIds.h"
#include "store/shared/SharedTesting.h"
#include "store/shared/SimulationModel.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"
#include "support/text/Utf8.h"
#include "testing/FolderClock.h"

namespace vesperline::store::shared {
namespace {

using testing::endOf;
using testing::inChild;
using testing::ManualClock;
using testing::queryText;
using testing::record;
using testing::startChild;
using namespace testing::simulation;

constexpr int KILLED = 128 + SIGKILL;
constexpr int NOTHING_DIRTY = 100;  // a command run whose registry had nothing to publish
constexpr const char* PLANS = "plan_export";

int code(PublishOutcome outcome) { return static_cast<int>(outcome); }

struct Computer {
  std::filesystem::path home;
  std::string slug;
  std::shared_ptr<ManualClock> clock;
  bool written = false;      // has a working copy or a published file
  bool unpublished = false;  // written since its last publish: its working copy must not be lost
  bool plans = false;        // has archived a plan
};

// What one command's run published, as its result file would say: the outcome and what
// was replaced for each published file it reported, and the stores' lines for the result.
struct Ran {
  int exit = 0;  // KILLED when killed before its publish
  std::map<std::string, int> outcomes;
  std::map<std::string, std::string> replaced;
  std::map<std::string, std::string> republished;  // why, for each one published again
  std::vector<std::string> lines;
};

class ProcessSimulation {
 public:
  // The config states `storeId` as its store id; its file is night.json.
  ProcessSimulation(unsigned seed, int computers, std::string storeId = "Ab-1")
      : rng_(seed), id_(std::move(storeId)), key_(keyAt(data_)) {
    std::filesystem::create_directories(data_);
    // Computers that join later (one new to the original after a copy) must not move the
    // ones a step holds.
    pcs_.reserve(64);
    for (int i = 0; i < computers; ++i) {
      pcs_.push_back(Computer{root_.path() / ("home-" + std::to_string(i)), "pc-" + std::to_string(i),
                              skewedClock(i)});
    }
  }

  // Ordinary steps, with one fault in three steps; the faults come from a seeded tour of
  // every kind, and a run ends with the rest of its tour, so each run meets each kind.
  // What a run did: the processes it ran the computers' work in, how many of them it
  // killed, and the faults by kind.
  struct Tally {
    int steps = 0;
    int processes = 0;
    int killed = 0;
    std::map<std::string, int> faults;
  };
  const Tally& tally() const { return tally_; }

  void run(int steps) {
    for (int step = 0; step < steps || !tour_.empty(); ++step) {
      Computer& pc = pcs_[static_cast<std::size_t>(pick(static_cast<int>(pcs_.size())))];
      pc.clock->set(pc.clock->now().epochSecond * 1000 + pc.clock->now().nano / 1'000'000 + pick(40));
      if (step >= steps || pick(3) == 0) {
        if (tour_.empty()) newTour();
        const Fault fault = tour_.back();
        tour_.pop_back();
        SCOPED_TRACE("step " + std::to_string(step) + " on " + pc.slug + ": " + faultName(fault));
        ++tally_.faults[faultName(fault)];
        runFault(pc, fault);
      } else {
        const int action = pick(8);
        SCOPED_TRACE("step " + std::to_string(step) + " on " + pc.slug + ", action " + std::to_string(action));
        if (action < 4) {
          put(pc);
        } else if (action < 5) {
          remove(pc);
        } else if (action < 6) {
          publish(pc);
        } else if (action < 7) {
          archivePlan(pc);
        } else {
          ASSERT_EQ(inStore(pc,
                            [](SharedStore& s) {
                              s.merged(TABLE);
                              s.live(TABLE);
                              s.peerList();
                              return 0;
                            }),
                    0);
        }
      }
      ++tally_.steps;
      if (::testing::Test::HasFatalFailure()) return;
    }
    cleanRound();
  }

 private:
  enum class Fault {
    KILLED_AFTER_SNAPSHOT,
    KILLED_AFTER_CHECK,
    KILLED_AFTER_PARTIAL,
    KILLED_AFTER_RENAME,
    KILLED_SEEDING,
    KILLED_TAKING_A_PEER,
    TWO_PUBLISHERS,
    WRITE_DURING_PUBLISH,
    KILLED_AFTER_COMMIT,
    TRUNCATED_PUBLISHED,
    GARBLED_PUBLISHED,
    CLONED_INSTALLATION,
    PLANS_TRUNCATED,
    PLANS_DELETED,
    PLAN_LEFT_UNPUBLISHED,
    COPIED_WHILE_ITS_PEER_IS_UNREADABLE,
    ANOTHER_STORES_FILE_AT_ITS_NAME,
    CLONES_PUBLISHING_AT_ONCE,
    MOVED_WITH_ROWS_ITS_FILES_LACK,
    COPIED_WHILE_NO_FILE_IS_AT_ITS_PEERS_NAME,
    MOVED_BACK_AFTER_A_KILLED_PUBLISH,
    MOVED_BACK_AFTER_ITS_FILE_WAS_CUT_THERE,
    COPIES_PLANNED_IN_TURN,
    A_COMPUTER_NEW_TO_THE_ORIGINAL_AFTER_A_COPY,
    A_DAMAGED_OLD_WORKING_COPY,
    A_PARTIAL_CARRIED_BY_A_COPIED_FOLDER,
    MOVED_TO_ANOTHER_FILE_SYSTEM_WITH_ITS_FILE_CUT,
    COPIED_THEN_PLANNED_IN_THE_ORIGINAL,
  };

  void newTour() {
    tour_ = {Fault::KILLED_AFTER_SNAPSHOT,
             Fault::KILLED_AFTER_CHECK,
             Fault::KILLED_AFTER_PARTIAL,
             Fault::KILLED_AFTER_RENAME,
             Fault::KILLED_SEEDING,
             Fault::KILLED_TAKING_A_PEER,
             Fault::TWO_PUBLISHERS,
             Fault::WRITE_DURING_PUBLISH,
             Fault::KILLED_AFTER_COMMIT,
             Fault::TRUNCATED_PUBLISHED,
             Fault::GARBLED_PUBLISHED,
             Fault::CLONED_INSTALLATION,
             Fault::PLANS_TRUNCATED,
             Fault::PLANS_DELETED,
             Fault::PLAN_LEFT_UNPUBLISHED,
             Fault::COPIED_WHILE_ITS_PEER_IS_UNREADABLE,
             Fault::ANOTHER_STORES_FILE_AT_ITS_NAME,
             Fault::CLONES_PUBLISHING_AT_ONCE,
             Fault::MOVED_WITH_ROWS_ITS_FILES_LACK,
             Fault::COPIED_WHILE_NO_FILE_IS_AT_ITS_PEERS_NAME,
             Fault::MOVED_BACK_AFTER_A_KILLED_PUBLISH,
             Fault::MOVED_BACK_AFTER_ITS_FILE_WAS_CUT_THERE,
             Fault::COPIES_PLANNED_IN_TURN,
             Fault::A_COMPUTER_NEW_TO_THE_ORIGINAL_AFTER_A_COPY,
             Fault::A_DAMAGED_OLD_WORKING_COPY,
             Fault::A_PARTIAL_CARRIED_BY_A_COPIED_FOLDER,
             Fault::MOVED_TO_ANOTHER_FILE_SYSTEM_WITH_ITS_FILE_CUT,
             Fault::COPIED_THEN_PLANNED_IN_THE_ORIGINAL};
    for (std::size_t i = tour_.size() - 1; i > 0; --i) {
      std::swap(tour_[i], tour_[static_cast<std::size_t>(pick(static_cast<int>(i) + 1))]);
    }
  }

  static const char* faultName(Fault fault) {
    switch (fault) {
      case Fault::KILLED_AFTER_SNAPSHOT:
        return "killed after the snapshot";
      case Fault::KILLED_AFTER_CHECK:
        return "killed after the check";
      case Fault::KILLED_AFTER_PARTIAL:
        return "killed after the partial copy";
      case Fault::KILLED_AFTER_RENAME:
        return "killed after the rename";
      case Fault::KILLED_SEEDING:
        return "killed seeding";
      case Fault::KILLED_TAKING_A_PEER:
        return "killed taking a peer's copy";
      case Fault::TWO_PUBLISHERS:
        return "two publishers";
      case Fault::WRITE_DURING_PUBLISH:
        return "a write during a publish";
      case Fault::KILLED_AFTER_COMMIT:
        return "killed between its write and its publish";
      case Fault::TRUNCATED_PUBLISHED:
        return "a truncated published file";
      case Fault::GARBLED_PUBLISHED:
        return "a garbled published file";
      case Fault::CLONED_INSTALLATION:
        return "a copied installation";
      case Fault::PLANS_TRUNCATED:
        return "a truncated plans file";
      case Fault::PLANS_DELETED:
        return "a deleted plans file";
      case Fault::PLAN_LEFT_UNPUBLISHED:
        return "a plan left unpublished by a killed run";
      case Fault::COPIED_WHILE_ITS_PEER_IS_UNREADABLE:
        return "a config copied while its store's peer is unreadable";
      case Fault::ANOTHER_STORES_FILE_AT_ITS_NAME:
        return "another store's file at its published name";
      case Fault::CLONES_PUBLISHING_AT_ONCE:
        return "two installations of one computer publishing at once";
      case Fault::MOVED_WITH_ROWS_ITS_FILES_LACK:
        return "the config's folder moved after a published file was cut short and a run was killed before its publish";
      case Fault::COPIED_WHILE_NO_FILE_IS_AT_ITS_PEERS_NAME:
        return "a config copied while a named pipe, a folder or a link is at its store's peer's name";
      case Fault::MOVED_BACK_AFTER_A_KILLED_PUBLISH:
        return "the config's folder moved away and back after a publish there was killed";
      case Fault::MOVED_BACK_AFTER_ITS_FILE_WAS_CUT_THERE:
        return "the config's folder moved away and back after its published file was cut short there";
      case Fault::COPIES_PLANNED_IN_TURN:
        return "two copies of the config's folder planned in turn";
      case Fault::A_COMPUTER_NEW_TO_THE_ORIGINAL_AFTER_A_COPY:
        return "a computer new to the original plans it after a config was copied beside it";
      case Fault::A_DAMAGED_OLD_WORKING_COPY:
        return "the config's folder moved while the working copy kept for the old place is damaged";
      case Fault::A_PARTIAL_CARRIED_BY_A_COPIED_FOLDER:
        return "a killed publish's partial file carried by a copy of the config's folder";
      case Fault::MOVED_TO_ANOTHER_FILE_SYSTEM_WITH_ITS_FILE_CUT:
        return "the config's folder moved to another file system while its published file was cut below two pages";
      case Fault::COPIED_THEN_PLANNED_IN_THE_ORIGINAL:
        return "the config's folder copied, then planned in the original before the copy's first run";
    }
    return "?";
  }

  void runFault(Computer& pc, Fault fault) {
    switch (fault) {
      case Fault::KILLED_AFTER_SNAPSHOT:
        return killedPublish(pc, "snapshot");
      case Fault::KILLED_AFTER_CHECK:
        return killedPublish(pc, "check");
      case Fault::KILLED_AFTER_PARTIAL:
        return killedPublish(pc, "partial");
      case Fault::KILLED_AFTER_RENAME:
        return killedPublish(pc, "rename");
      case Fault::KILLED_SEEDING:
        return killedSeed(pc);
      case Fault::KILLED_TAKING_A_PEER:
        return killedRefresh(pc);
      case Fault::TWO_PUBLISHERS:
        return twoPublishersAtOnce(pc);
      case Fault::WRITE_DURING_PUBLISH:
        return writeDuringPublish(pc);
      case Fault::KILLED_AFTER_COMMIT:
        return killedAfterCommit(pc);
      case Fault::TRUNCATED_PUBLISHED:
        return damagedPublished(pc, true);
      case Fault::GARBLED_PUBLISHED:
        return damagedPublished(pc, false);
      case Fault::CLONED_INSTALLATION:
        return clonedInstallation(pc);
      case Fault::PLANS_TRUNCATED:
        return plansLeftBehind(pc, PlansFault::TRUNCATED);
      case Fault::PLANS_DELETED:
        return plansLeftBehind(pc, PlansFault::DELETED);
      case Fault::PLAN_LEFT_UNPUBLISHED:
        return plansLeftBehind(pc, PlansFault::UNPUBLISHED);
      case Fault::COPIED_WHILE_ITS_PEER_IS_UNREADABLE:
        return copiedWhileItsPeerIsUnreadable(pc, AtItsName::A_FILE_CUT_SHORT, true);
      case Fault::ANOTHER_STORES_FILE_AT_ITS_NAME:
        return anotherStoresFileAtItsName(pc);
      case Fault::CLONES_PUBLISHING_AT_ONCE:
        return clonesPublishingAtOnce(pc);
      case Fault::MOVED_WITH_ROWS_ITS_FILES_LACK:
        return movedFolder(pc);
      case Fault::COPIED_WHILE_NO_FILE_IS_AT_ITS_PEERS_NAME:
        for (const auto what : {AtItsName::A_NAMED_PIPE, AtItsName::A_FOLDER, AtItsName::A_LINK}) {
          copiedWhileItsPeerIsUnreadable(pc, what, false);
          if (::testing::Test::HasFatalFailure()) return;
        }
        return cleanRound();
      case Fault::MOVED_BACK_AFTER_A_KILLED_PUBLISH:
        return movedAwayAndBack(pc, false);
      case Fault::MOVED_BACK_AFTER_ITS_FILE_WAS_CUT_THERE:
        return movedAwayAndBack(pc, true);
      case Fault::COPIES_PLANNED_IN_TURN:
        return copiesPlannedInTurn(pc);
      case Fault::A_COMPUTER_NEW_TO_THE_ORIGINAL_AFTER_A_COPY:
        return newComputerAfterACopy(pc);
      case Fault::A_DAMAGED_OLD_WORKING_COPY:
        return movedWhileTheOldWorkingCopyIsDamaged(pc);
      case Fault::A_PARTIAL_CARRIED_BY_A_COPIED_FOLDER:
        return partialCarriedByACopy(pc);
      case Fault::MOVED_TO_ANOTHER_FILE_SYSTEM_WITH_ITS_FILE_CUT:
        return movedToAnotherFileSystem(pc);
      case Fault::COPIED_THEN_PLANNED_IN_THE_ORIGINAL:
        return copiedThenPlannedInTheOriginal(pc);
    }
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  StoreKey keyAt(const std::filesystem::path& folder) const { return StoreKey(folder, id_, "night", true); }
  // The config's folder moved there, with its published files.
  void moveTo(const std::filesystem::path& folder) {
    std::filesystem::rename(data_, folder);
    data_ = folder;
    key_ = keyAt(data_);
  }
  // The config's folder moved to another file system: copied there with all it holds, and
  // removed. Nothing of the folder itself (its device, inode, birth) goes with it.
  void moveAcross(const std::filesystem::path& folder) {
    std::filesystem::copy(data_, folder, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(data_);
    data_ = folder;
    key_ = keyAt(data_);
  }
  // While it lasts, every helper works on the config's copy in that folder, not on the
  // config the model follows.
  struct InCopy {
    ProcessSimulation& sim;
    std::filesystem::path data;
    StoreKey key;
    InCopy(ProcessSimulation& s, const std::filesystem::path& folder) : sim(s), data(s.data_), key(s.key_) {
      sim.data_ = folder;
      sim.key_ = sim.keyAt(folder);
    }
    InCopy(const InCopy&) = delete;
    InCopy& operator=(const InCopy&) = delete;
    ~InCopy() {
      sim.data_ = data;
      sim.key_ = key;
    }
  };
  // A copy of the config's folder with its published files.
  std::filesystem::path copyOfTheFolder() {
    const auto copy = root_.path() / ("copy-" + std::to_string(copies_++));
    std::filesystem::create_directories(copy);
    for (const auto& pc : pcs_) {
      const auto now = pc.clock->now();
      made_[copy][pc.slug] = now.epochSecond * 1000 + now.nano / 1'000'000;
    }
    if (std::filesystem::exists(data_ / SharedStore::FOLDER_NAME)) {
      std::filesystem::copy(data_ / SharedStore::FOLDER_NAME, copy / SharedStore::FOLDER_NAME,
                            std::filesystem::copy_options::recursive);
    }
    return copy;
  }
  // The partial files a publish leaves in the folder while it runs, or when killed.
  static std::vector<std::string> partialsIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".") && name.ends_with(".partial")) names.push_back(name);
    }
    return names;
  }
  // A computer's store options: its clock, and how long ago a folder was made by that
  // clock (a copy's, as the step that made it recorded each computer's clock then; any
  // other's as the folder's file system tells).
  StoreOptions optionsOf(const Computer& pc) const {
    return StoreOptions{
        .clock = pc.clock,
        .folderAgeMs = [this, slug = pc.slug, clock = pc.clock](const std::filesystem::path& folder) {
          const auto made = made_.find(folder);
          const auto at = made == made_.end() ? made->second.end() : made->second.find(slug);
          if (made == made_.end() || at == made->second.end()) {
            return SharedStore::folderAgeOf(folder, folder / SharedStore::FOLDER_NAME / id_);
          }
          const auto now = clock->now();
          return std::optional<std::int64_t>(now.epochSecond * 1000 + now.nano / 1'000'000 - at->second);
        }};
  }
  std::unique_ptr<SharedStore> storeOf(const Computer& pc, const std::string& kind = "config") const {
    return std::make_unique<SharedStore>(key_, kind, StoreComputer(pc.slug, "PC " + pc.slug), pc.home, optionsOf(pc));
  }
  // The computer's published file of the kind.
  std::filesystem::path publishedOf(const Computer& pc, const std::string& kind = "config") const {
    return storeOf(pc, kind)->publishedFile();
  }

  // Whether a copy of the folder made now brings a published file of the computer, of
  // either kind it writes: either says where the copy came from.
  bool broughtFilesOf(const Computer& pc) const {
    return std::filesystem::exists(publishedOf(pc)) || std::filesystem::exists(publishedOf(pc, "plans"));
  }

  // Runs work in a process of its own, counted for the soak's tally.
  int inProcess(const std::function<int()>& work) const {
    const int ended = inChild(work);
    ++tally_.processes;
    if (ended == KILLED) ++tally_.killed;
    return ended;
  }

  // Runs work in a fresh process over the computer's store.
  int inStore(const Computer& pc, const std::function<int(SharedStore&)>& work) const {
    return inProcess([&] {
      auto store = storeOf(pc);
      return work(*store);
    });
  }

  // The computer's version of the row as its working copy holds it: the clock read back.
  Version readBack(const Computer& pc, const std::string& id) const {
    auto c = Connection::open(storeOf(pc)->workingFile().string());
    auto s = c.prepare("SELECT updated_hlc, origin, deleted, payload_json FROM overhead_record WHERE id = ?");
    s.bind(1, id);
    if (!s.next()) return {};
    return Version{s.requireInt64(0), s.requireText(1), s.requireInt64(2) != 0, s.text(3).value_or("")};
  }

  std::string newOrSharedId() {
    return (nextId_ > 0 && pick(2) == 0) ? "id-" + std::to_string(pick(nextId_)) : "id-" + std::to_string(nextId_++);
  }

  void put(Computer& pc, std::string id = {}) {
    if (id.empty()) id = newOrSharedId();
    const std::string payload = "{\"v\":" + std::to_string(rng_() % 1000) + "}";
    ASSERT_EQ(inStore(pc,
                      [&](SharedStore& s) {
                        s.write(false, std::nullopt, [&](SharedStore::Tx& tx) { tx.put(TABLE, id, record("t", payload)); });
                        return 0;
                      }),
              0);
    const Version v = readBack(pc, id);
    ASSERT_EQ(v.origin, pc.slug);
    ASSERT_FALSE(v.deleted);
    ASSERT_EQ(v.payload, payload);
    latest_[{pc.slug, id}] = v;
    pc.written = pc.unpublished = true;
  }

  // A delete as another build's arrives: the tombstone header, stamped now.
  void remove(Computer& pc) {
    if (nextId_ == 0) return put(pc);
    const std::string id = "id-" + std::to_string(pick(nextId_));
    ASSERT_EQ(inStore(pc,
                      [&](SharedStore& s) {
                        s.write(false, std::nullopt, [&](SharedStore::Tx& tx) {
                          auto row = tx.header(id, true);
                          row.emplace_back("type", std::string("t"));
                          row.emplace_back("payload_json", std::string("{\"gone\":1}"));
                          tx.putRaw(TABLE, std::move(row));
                        });
                        return 0;
                      }),
              0);
    const Version v = readBack(pc, id);
    ASSERT_TRUE(v.deleted);
    ASSERT_EQ(v.payload, "");
    latest_[{pc.slug, id}] = v;
    pc.written = pc.unpublished = true;
  }

  int publishedBy(const Computer& pc, std::int64_t lockWaitMs = SharedStore::PUBLISH_LOCK_WAIT_MS) const {
    return inStore(pc, [&](SharedStore& s) {
      SharedStore::publishLockWaitMs.store(lockWaitMs);
      return code(s.publish());
    });
  }

  void publish(Computer& pc) {
    ASSERT_EQ(publishedBy(pc), code(pc.written ? PublishOutcome::PUBLISHED : PublishOutcome::NOTHING_TO_PUBLISH));
    pc.unpublished = false;
    if (pc.written && pick(3) == 0) {
      // (The plans store's working copy goes with it; every plan is in its published file.)
      // The working copy is lost right after its publish: seeding brings it back.
      std::filesystem::remove_all(storeOf(pc)->localFolder());
    }
  }

  // Killed at a publish step: the published file stays old (or, past the rename, new) and
  // whole, the lock is free at once, and a partial file left behind goes with the next
  // publish.
  void killedPublish(Computer& pc, const std::string& at) {
    if (!pc.written) put(pc);
    SCOPED_TRACE("killed at " + at);
    auto store = storeOf(pc);
    const auto published = store->publishedFile();
    const std::string before = std::filesystem::exists(published) ? files::readFile(published) : std::string();
    ASSERT_EQ(inStore(pc,
                      [&](SharedStore& s) {
                        s.publishStepHook = [&](const std::string& step) {
                          if (step == at) ::raise(SIGKILL);
                        };
                        s.publish();
                        return 0;
                      }),
              KILLED);
    if (at == "rename") {
      ASSERT_EQ(queryText(published, "PRAGMA quick_check"), "ok");
    } else {
      ASSERT_EQ(std::filesystem::exists(published) ? files::readFile(published) : std::string(), before);
    }
    const auto left = partialsIn(store->publishedFolder());
    EXPECT_EQ(left.size(), at == "partial" ? 1u : 0u) << ::testing::PrintToString(left);
    ASSERT_EQ(publishedBy(pc, 0), code(PublishOutcome::PUBLISHED));
    EXPECT_EQ(partialsIn(store->publishedFolder()), std::vector<std::string>{});
    pc.unpublished = false;
    cleanRound();
  }

  // Killed between copying its published file and making it the working copy: no working
  // copy appears, and the next access seeds again.
  void killedSeed(Computer& pc) {
    if (!pc.written) put(pc);
    ASSERT_EQ(publishedBy(pc), code(PublishOutcome::PUBLISHED));
    pc.unpublished = false;
    auto store = storeOf(pc);
    std::filesystem::remove_all(store->localFolder());
    ASSERT_EQ(inStore(pc,
                      [](SharedStore& s) {
                        s.peerStepHook = [](const std::string& at) {
                          if (at == "seed checked") ::raise(SIGKILL);
                        };
                        return s.isWritable() ? 0 : 1;
                      }),
              KILLED);
    EXPECT_FALSE(std::filesystem::exists(store->workingFile()));
    cleanRound();
  }

  // Killed between copying a peer's new file and checking it: every good copy stays whole.
  void killedRefresh(Computer& pc) {
    Computer* other = nullptr;
    for (auto& p : pcs_) {
      if (&p != &pc && p.written) other = &p;
    }
    if (other == nullptr) {
      other = &pcs_[&pc == &pcs_[0] ? 1 : 0];
      put(*other);
    }
    ASSERT_EQ(publishedBy(*other), code(PublishOutcome::PUBLISHED));
    other->unpublished = false;
    ASSERT_EQ(inStore(pc,
                      [](SharedStore& s) {
                        s.peerStepHook = [](const std::string&) { ::raise(SIGKILL); };
                        s.peerList();
                        return 0;
                      }),
              KILLED);
    const auto peers = storeOf(pc)->peersFolder();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(peers)) {
      if (entry.path().extension() == ".db") {
        EXPECT_EQ(queryText(entry.path(), "PRAGMA quick_check"), "ok") << entry.path();
      }
    }
    cleanRound();
  }

  // A publish of the computer in a process of its own, held at a step until it is let go.
  struct HeldPublish {
    pid_t child = -1;
    bool holding = false;  // it reached the step
    int release = -1;
    // Lets it go on; how it ended.
    int letGo() {
      if (release >= 0) {
        if (::write(release, "r", 1) != 1) ::kill(child, SIGKILL);
        ::close(release);
        release = -1;
      }
      return endOf(child);
    }
  };
  HeldPublish publishHeldAt(const Computer& pc, const std::string& at) const {
    int held[2];
    int release[2];
    if (::pipe(held) != 0) return {};
    if (::pipe(release) != 0) {
      ::close(held[0]);
      ::close(held[1]);
      return {};
    }
    HeldPublish h;
    h.child = startChild([&] {
      auto s = storeOf(pc);
      s->publishStepHook = [&](const std::string& step) {
        char c = 0;
        if (step == at && (::write(held[1], "h", 1) != 1 || ::read(release[0], &c, 1) != 1)) ::_exit(80);
      };
      return code(s->publish());
    });
    ::close(held[1]);
    ::close(release[0]);
    char c = 0;
    h.holding = ::read(held[0], &c, 1) == 1;
    ::close(held[0]);
    h.release = release[1];
    return h;
  }

  // A second process of one computer finds the first one's file lock held: without
  // waiting it is busy, and waiting it publishes once the first is done.
  void twoPublishersAtOnce(Computer& pc) {
    if (!pc.written) put(pc);
    HeldPublish first = publishHeldAt(pc, "snapshot");
    const bool holding = first.holding;
    const int busy = holding ? publishedBy(pc, 0) : -1;
    const pid_t waiting = startChild([&] {
      auto s = storeOf(pc);
      return code(s->publish());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(first.letGo(), code(PublishOutcome::PUBLISHED));
    EXPECT_EQ(endOf(waiting), code(PublishOutcome::PUBLISHED));
    ASSERT_TRUE(holding);
    EXPECT_EQ(busy, code(PublishOutcome::BUSY));
    EXPECT_EQ(queryText(storeOf(pc)->publishedFile(), "PRAGMA quick_check"), "ok");
    pc.unpublished = false;
  }

  // Another process writes between the snapshot and the rename: the row is kept, the
  // file published then lacks it, and the next publish carries it.
  void writeDuringPublish(Computer& pc) {
    if (!pc.written) put(pc);
    const std::string id = "during-" + std::to_string(nextId_++);
    ASSERT_EQ(inStore(pc,
                      [&](SharedStore& s) {
                        s.publishStepHook = [&](const std::string& step) {
                          if (step != "snapshot") return;
                          const int wrote = inChild([&] {
                            storeOf(pc)->write(false, std::nullopt, [&](SharedStore::Tx& tx) {
                              tx.put(TABLE, id, record("t", "{}"));
                            });
                            return 0;
                          });
                          if (wrote != 0) ::_exit(81);
                        };
                        return code(s.publish());
                      }),
              code(PublishOutcome::PUBLISHED));
    const Version v = readBack(pc, id);
    ASSERT_EQ(v.origin, pc.slug);
    latest_[{pc.slug, id}] = v;
    const auto published = storeOf(pc)->publishedFile();
    const std::string count = "SELECT count(*) FROM overhead_record WHERE id = '" + id + "'";
    EXPECT_EQ(queryText(published, count), "0");
    ASSERT_EQ(publishedBy(pc), code(PublishOutcome::PUBLISHED));
    EXPECT_EQ(queryText(published, count), "1");
    pc.unpublished = false;
  }

  // A command's run in a fresh process: it takes its stores from a registry of its own,
  // runs `work` with it (writes join the registry's dirty set) and publishes what is dirty
  // at its end, as a planning run does before its result file, or is killed before that.
  Ran commandRun(const Computer& pc, const std::function<void(SharedStores&)>& work,
                 bool killedBeforePublish = false) const {
    const std::filesystem::path said = root_.path() / "ran.txt";
    files::deleteIfExists(said);
    Ran ran;
    ran.exit = inProcess([&] {
      SharedStores registry{SharedStores::Options{.home = [&] { return pc.home; },
                                                  .computer = [&] { return StoreComputer(pc.slug, "PC " + pc.slug); },
                                                  .installExitHook = [](std::function<void()>) {},
                                                  .exitTask = {},
                                                  .storeOptions = optionsOf(pc)}};
      registry.configure(true);
      std::string text;
      registry.runLines = [&](const std::string& line) { text += "line\t" + line + "\n"; };
      work(registry);
      if (killedBeforePublish) ::raise(SIGKILL);
      for (const auto& r : registry.publishDirtyNow().value_or(std::vector<SharedStores::PublishReport>{})) {
        text += "report\t" + r.fileName + "\t" + std::to_string(code(r.outcome)) + "\t" + r.replaced.value_or("") +
                "\t" + r.republished.value_or("") + "\n";
      }
      files::writeFileDurably(said, text);
      return 0;
    });
    if (ran.exit != 0) return ran;
    const std::string text = files::readFile(said);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      std::vector<std::string> fields;
      for (std::size_t f = at; f <= end;) {
        const std::size_t tab = std::min(text.find('\t', f), end);
        fields.push_back(text.substr(f, tab - f));
        f = tab + 1;
      }
      if (fields[0] == "line") {
        ran.lines.push_back(fields[1]);
      } else {
        ran.outcomes[fields[1]] = std::stoi(fields[2]);
        if (!fields[3].empty()) ran.replaced[fields[1]] = fields[3];
        if (!fields[4].empty()) ran.republished[fields[1]] = fields[4];
      }
      at = end + 1;
    }
    return ran;
  }

  // The outcome a run reported for the computer's published file of the kind: its
  // publish outcome, NOTHING_DIRTY when it reported none, KILLED when killed before.
  static int outcomeOf(const Ran& ran, const Computer& pc, const std::string& kind = "config") {
    if (ran.exit != 0) return ran.exit;
    const auto it = ran.outcomes.find(StoreSchema::forKind(kind).publishedName(pc.slug));
    return it == ran.outcomes.end() ? NOTHING_DIRTY : it->second;
  }

  // A command that opens the config store, runs `work` on it and publishes; the config
  // store's outcome. Without work it is a run with nothing to plan.
  int command(const Computer& pc, const std::function<void(SharedStore&)>& work = {},
              bool killedBeforePublish = false) const {
    return outcomeOf(configRun(pc, work, killedBeforePublish), pc);
  }
  Ran configRun(const Computer& pc, const std::function<void(SharedStore&)>& work = {},
                bool killedBeforePublish = false) const {
    return commandRun(
        pc,
        [&](SharedStores& registry) {
          const auto store = registry.of(key_, "config");
          if (work) work(*store);
        },
        killedBeforePublish);
  }
  // A run with nothing to plan: it opens the config store and writes nothing, so it
  // publishes the config store when its working copy holds rows not yet published.
  Ran quietRun(Computer& pc) {
    const Ran ran = configRun(pc);
    const int outcome = outcomeOf(ran, pc);
    if (pc.unpublished) {
      EXPECT_EQ(outcome, code(PublishOutcome::PUBLISHED));
    } else {
      EXPECT_TRUE(outcome == NOTHING_DIRTY || outcome == code(PublishOutcome::PUBLISHED)) << outcome;
    }
    pc.unpublished = false;
    return ran;
  }

  // A run that writes one new row and whose publish is killed at the step; the row is
  // taken into the model, and the computer's published file lacks it.
  void writesThenPublishKilledAt(Computer& pc, const std::string& at, const std::string& payload) {
    const std::string id = "id-" + std::to_string(nextId_++);
    ASSERT_EQ(inStore(pc,
                      [&](SharedStore& s) {
                        s.write(false, std::nullopt,
                                [&](SharedStore::Tx& tx) { tx.put(TABLE, id, record("t", payload)); });
                        s.publishStepHook = [&](const std::string& step) {
                          if (step == at) ::raise(SIGKILL);
                        };
                        s.publish();
                        return 0;
                      }),
              KILLED);
    latest_[{pc.slug, id}] = readBack(pc, id);
    pc.unpublished = true;
  }

  // A command that writes one new row; the row is taken into the model.
  void commandWrites(Computer& pc, bool killedBeforePublish) {
    const std::string id = "id-" + std::to_string(nextId_++);
    const std::string payload = "{\"v\":" + std::to_string(rng_() % 1000) + "}";
    const int outcome = command(
        pc,
        [&](SharedStore& s) {
          s.write(false, std::nullopt, [&](SharedStore::Tx& tx) { tx.put(TABLE, id, record("t", payload)); });
        },
        killedBeforePublish);
    ASSERT_EQ(outcome, killedBeforePublish ? KILLED : code(PublishOutcome::PUBLISHED));
    const Version v = readBack(pc, id);
    ASSERT_EQ(v.payload, payload);
    latest_[{pc.slug, id}] = v;
    pc.written = true;
    pc.unpublished = killedBeforePublish;
  }

  // Killed after its working copy committed and before its publish: the next run, which
  // writes nothing, publishes the row.
  void killedAfterCommit(Computer& pc) {
    commandWrites(pc, true);
    ASSERT_EQ(command(pc), code(PublishOutcome::PUBLISHED));
    pc.unpublished = false;
    ASSERT_EQ(command(pc), NOTHING_DIRTY);  // once published, nothing is published again
    cleanRound();
  }

  // This computer's published file is truncated, or garbled in its first page, on the
  // share: the next run, which writes nothing, publishes a whole file again.
  void damagedPublished(Computer& pc, bool truncated) {
    commandWrites(pc, false);
    const auto published = storeOf(pc)->publishedFile();
    std::string bytes = files::readFile(published);
    if (truncated) {
      bytes.resize(bytes.size() / 2);
    } else {
      bytes[100] = static_cast<char>(bytes[100] ^ 0x01);  // the first page's b-tree page type
    }
    files::writeFileDurably(published, bytes);
    ASSERT_EQ(command(pc), code(PublishOutcome::PUBLISHED));
    EXPECT_EQ(queryText(published, "PRAGMA integrity_check"), "ok");
    cleanRound();
  }

  // The per-user folder is copied to a second machine, which keeps the computer's slug:
  // the copy writes and publishes under the shared name, and the original's next run,
  // which writes nothing, takes the copy's rows in before it replaces the file.
  void clonedInstallation(Computer& pc) {
    commandWrites(pc, false);
    Computer clone{root_.path() / ("clone-" + std::to_string(clones_++)), pc.slug, pc.clock};
    std::filesystem::copy(pc.home, clone.home, std::filesystem::copy_options::recursive);
    commandWrites(clone, false);
    const std::string cloneRow = "id-" + std::to_string(nextId_ - 1);
    ASSERT_EQ(command(pc), code(PublishOutcome::PUBLISHED));
    const Version taken = readBack(pc, cloneRow);
    const Version& written = latest_[std::make_pair(pc.slug, cloneRow)];
    EXPECT_EQ(taken.hlc, written.hlc);
    EXPECT_EQ(taken.payload, written.payload);
    std::filesystem::remove_all(clone.home);
    cleanRound();
  }

  // A plan run archives its plan: the plans store takes the row, and the run publishes it
  // at its end, or is killed first. Answers the plan's archive id.
  std::string archivePlan(Computer& pc, bool killedBeforePublish = false) {
    const std::string plan = "{\"plan\":" + std::to_string(nextPlan_++) + "}";
    const std::string id = hash::sha256Hex(plan);
    const Ran ran = commandRun(
        pc,
        [&](SharedStores& registry) {
          const std::string packed = PlanArchive::gzip(plan);
          registry.of(key_, "plans")->write(false, std::nullopt, [&](SharedStore::Tx& tx) {
            tx.put(PLANS, id,
                   Row{{"kind", std::string(PlanArchive::KIND_VESPERLINE_PLAN)},
                       {"exported_utc", std::int64_t{1}},
                       {"file_name", std::string("plan.json")},
                       {"size_bytes", static_cast<std::int64_t>(plan.size())},
                       {"plan_gz", Blob{std::vector<unsigned char>(packed.begin(), packed.end())}}});
          });
        },
        killedBeforePublish);
    EXPECT_EQ(outcomeOf(ran, pc, "plans"), killedBeforePublish ? KILLED : code(PublishOutcome::PUBLISHED));
    if (!killedBeforePublish) {
      // Opening the plans store looked at the config store too, and published it when behind.
      if (pc.unpublished) {
        EXPECT_EQ(outcomeOf(ran, pc), code(PublishOutcome::PUBLISHED));
      }
      pc.unpublished = false;
    }
    plans_.insert(id);
    pc.plans = true;
    return id;
  }

  enum class PlansFault { TRUNCATED, DELETED, UNPUBLISHED };

  // A plan archive left behind in the data folder: its file cut short or deleted on the
  // share, or its run killed before its publish. The next run, which has nothing to plan
  // and so opens only the config store, publishes the plans file again whole, once.
  void plansLeftBehind(Computer& pc, PlansFault fault) {
    archivePlan(pc, fault == PlansFault::UNPUBLISHED);
    const auto published = publishedOf(pc, "plans");
    if (fault == PlansFault::TRUNCATED) {
      const std::string bytes = files::readFile(published);
      files::writeFileDurably(published, bytes.substr(0, bytes.size() / 2));
    } else if (fault == PlansFault::DELETED) {
      std::filesystem::remove(published);
    }
    ASSERT_EQ(outcomeOf(quietRun(pc), pc, "plans"), code(PublishOutcome::PUBLISHED));
    EXPECT_EQ(queryText(published, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(outcomeOf(quietRun(pc), pc, "plans"), NOTHING_DIRTY);
    cleanRound();
  }

  enum class AtItsName { A_FILE_CUT_SHORT, A_NAMED_PIPE, A_FOLDER, A_LINK };

  // A config copied beside its original is first planned on a computer of its own while
  // the original's plans file, there its one peer, cannot be read: cut short (as a partial
  // sync leaves it), or a named pipe, a folder or a link (to a whole copy of it) stands at
  // its name. The copy starts without that peer's plans, its result says which peer was
  // left out and why, and its start stays pending; once the original has published its
  // file whole again (a folder moved away first), the copy's next run takes them in.
  void copiedWhileItsPeerIsUnreadable(Computer& pc, AtItsName what, bool thenCleanRound) {
    const std::string plan = archivePlan(pc);
    const auto published = publishedOf(pc, "plans");
    const std::string whole = files::readFile(published);
    if (what == AtItsName::A_FILE_CUT_SHORT) {
      files::writeFileDurably(published, whole.substr(0, whole.size() / 2));
    } else {
      std::filesystem::remove(published);
      if (what == AtItsName::A_NAMED_PIPE) {
        ASSERT_EQ(::mkfifo(published.c_str(), 0644), 0);
      } else if (what == AtItsName::A_FOLDER) {
        std::filesystem::create_directory(published);
      } else {
        const auto target = root_.path() / ("linked-" + std::to_string(copiers_) + ".db");
        files::writeFileDurably(target, whole);
        std::filesystem::create_symlink(target, published);
      }
    }
    const std::string name = "copier-" + std::to_string(copiers_++);
    const Computer copier{root_.path() / name, name, pc.clock};
    const StoreKey copy(data_, StoreIds::copies::derivedId(key_.storeId(), "copy"), "copy", true,
                        std::make_shared<const StoreKey>(key_));
    const auto planThere = [&](const Ran& ran) {
      EXPECT_EQ(ran.exit, 0);
      SharedStore store(copy, "plans", StoreComputer(copier.slug, "PC " + copier.slug), copier.home);
      const auto ids = testing::sortedIds(store.ownLive(PLANS));
      return std::find(ids.begin(), ids.end(), plan) != ids.end();
    };
    const auto planCopy = [&](SharedStores& registry) { registry.seedCopy(*registry.of(copy, "plans"), key_); };
    const std::string leftOut = "was started without the rows of " + pc.slug + ".plans.db \u2014 unreadable (";
    const auto says = [&](const Ran& ran) {
      return std::any_of(ran.lines.begin(), ran.lines.end(),
                         [&](const std::string& line) { return line.find(leftOut) != std::string::npos; });
    };
    const Ran first = commandRun(copier, planCopy);
    EXPECT_FALSE(planThere(first));
    EXPECT_TRUE(says(first)) << ::testing::PrintToString(first.lines);
    if (what == AtItsName::A_FOLDER) std::filesystem::remove(published);
    ASSERT_EQ(outcomeOf(quietRun(pc), pc, "plans"), code(PublishOutcome::PUBLISHED));
    const Ran second = commandRun(copier, planCopy);
    EXPECT_TRUE(planThere(second));
    EXPECT_FALSE(says(second)) << ::testing::PrintToString(second.lines);
    std::filesystem::remove_all(copier.home);
    std::filesystem::remove_all(data_ / SharedStore::FOLDER_NAME / copy.storeId());
    if (thenCleanRound) cleanRound();
  }

  // The config's folder is moved with its published files (as a user moves a project
  // folder) while two computers' published files lack rows their working copies hold: one
  // cut short by a partial sync, the other's run killed before its publish. Each
  // computer's first run in the new place starts a working copy there that takes in the
  // one it keeps for the old place, so no row leaves any view, and those two runs' results
  // say so.
  void movedFolder(Computer& pc) {
    Computer& other = pcs_[(static_cast<std::size_t>(&pc - pcs_.data()) + 1) % pcs_.size()];
    commandWrites(pc, false);
    const auto published = publishedOf(pc);
    const std::string bytes = files::readFile(published);
    files::writeFileDurably(published, bytes.substr(0, bytes.size() / 2));
    pc.unpublished = true;
    commandWrites(other, true);
    moveTo(root_.path() / ("moved-" + std::to_string(moves_++)));
    for (Computer* lacking : {&pc, &other}) {
      SCOPED_TRACE("the first run of " + lacking->slug + " in the new place");
      const Ran ran = quietRun(*lacking);
      const auto said = ran.republished.find(publishedOf(*lacking).filename().string());
      ASSERT_NE(said, ran.republished.end());
      EXPECT_TRUE(said->second.starts_with("this computer's new working copy of it took in ")) << said->second;
    }
    cleanRound();
  }

  // The config's folder moves away (with its published files), the computer plans there
  // (its publish killed at one of its steps, or whole and then cut short by a partial
  // sync), and the folder moves back. Its first run back takes in the working copy it kept
  // for the other place, and says so.
  void movedAwayAndBack(Computer& pc, bool cutThere) {
    if (!pc.written) commandWrites(pc, false);
    const auto home = data_;
    moveTo(root_.path() / ("away-" + std::to_string(moves_++)));
    if (cutThere) {
      commandWrites(pc, false);
      const auto published = publishedOf(pc);
      const std::string bytes = files::readFile(published);
      files::writeFileDurably(published, bytes.substr(0, bytes.size() / 2));
      pc.unpublished = true;
    } else {
      static const char* const STEPS[] = {"snapshot", "check", "partial", "rename"};
      const std::string at = STEPS[pick(4)];
      SCOPED_TRACE("killed at " + at);
      writesThenPublishKilledAt(pc, at, "{\"away\":1}");
      if (::testing::Test::HasFatalFailure()) return;
    }
    moveTo(home);
    const Ran ran = quietRun(pc);
    const auto said = ran.republished.find(publishedOf(pc).filename().string());
    ASSERT_NE(said, ran.republished.end()) << ::testing::PrintToString(ran.republished)
                                           << ::testing::PrintToString(ran.lines);
    // (A new working copy when the one kept here was lost after its last publish.)
    EXPECT_NE(said->second.find("working copy of it took in "), std::string::npos) << said->second;
    EXPECT_TRUE(said->second.ends_with(", kept for the folder it came from")) << said->second;
    cleanRound();
  }

  // The config's folder is copied, the copy planned on every computer and written to on
  // one; then the original is copied again and the second copy planned. Each copy holds
  // the original's rows as they were when it was made (with those its working copies there
  // had not published, of each computer whose published files it brought, of any kind)
  // and its own, never the other copy's; the original holds neither's.
  void copiesPlannedInTurn(Computer& pc) {
    Latest original;
    for (const auto& [where, version] : latest_) {
      const auto writer = std::find_if(pcs_.begin(), pcs_.end(), [&](const Computer& p) { return p.slug == where.first; });
      if (writer != pcs_.end() && broughtFilesOf(*writer)) original[where] = version;
    }
    const std::vector<std::string> plans(plans_.begin(), plans_.end());
    const auto plannedEverywhere = [&](const std::filesystem::path& copy) {
      const InCopy in(*this, copy);
      for (auto& p : pcs_) {
        SCOPED_TRACE("the first run of " + p.slug + " in " + copy.filename().string());
        EXPECT_EQ(configRun(p).exit, 0);
      }
    };
    const auto reads = [&](const std::filesystem::path& copy, const Latest& model) {
      const InCopy in(*this, copy);
      const auto expected = expectedRows(model);
      for (auto& p : pcs_) {
        SCOPED_TRACE("read on " + p.slug + " in " + copy.filename().string());
        expectReadsTheModel(*storeOf(p), expected);
        EXPECT_EQ(testing::sortedIds(storeOf(p, "plans")->live(PLANS)), plans);
      }
    };
    const auto first = copyOfTheFolder();
    plannedEverywhere(first);
    Latest firstModel = original;
    {
      const InCopy in(*this, first);
      const std::string id = "copied-" + std::to_string(nextId_++);
      ASSERT_EQ(command(pc, [&](SharedStore& s) { testing::putRow(s, id, "{\"copy\":1}"); }), code(PublishOutcome::PUBLISHED));
      firstModel[{pc.slug, id}] = readBack(pc, id);
    }
    const auto second = copyOfTheFolder();
    plannedEverywhere(second);
    reads(first, firstModel);
    reads(second, original);
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
    cleanRound();
  }

  // A config copied beside the original is first planned on a computer of its own; time
  // passes, then a computer that never planned the original archives a plan in it, and so
  // does one the copy's start read. The copy's next run finds the new computer's file
  // (arrived after its start) and takes in none of those plans, all written after its
  // start: they are the original's.
  void newComputerAfterACopy(Computer& pc) {
    if (plans_.empty()) archivePlan(pc);
    const std::string name = "copier-" + std::to_string(copiers_++);
    const Computer copier{root_.path() / name, name, pc.clock};
    const StoreKey copy(data_, StoreIds::copies::derivedId(key_.storeId(), "copy"), "copy", true,
                        std::make_shared<const StoreKey>(key_));
    std::vector<std::string> lines;
    const auto planCopy = [&]() {
      const Ran ran = commandRun(copier, [&](SharedStores& registry) {
        registry.seedCopy(*registry.of(copy, "plans"), key_);
      });
      EXPECT_EQ(ran.exit, 0);
      lines = ran.lines;
      SharedStore store(copy, "plans", StoreComputer(copier.slug, "PC " + copier.slug), copier.home);
      return testing::sortedIds(store.ownLive(PLANS));
    };
    const std::vector<std::string> atStart(plans_.begin(), plans_.end());
    ASSERT_EQ(planCopy(), atStart);
    for (auto& p : pcs_) {
      p.clock->set(p.clock->now().epochSecond * 1000 + SharedStores::LATE_ROWS_CLOCK_SLACK_MS + 60'000);
    }
    pcs_.push_back(Computer{root_.path() / ("newcomer-" + std::to_string(pcs_.size())),
                            "newcomer-" + std::to_string(pcs_.size()),
                            std::make_shared<ManualClock>(pc.clock->now().epochSecond * 1000 + 1234)});
    Computer& newcomer = pcs_.back();
    archivePlan(newcomer);
    archivePlan(pc);
    EXPECT_EQ(planCopy(), atStart);
    const std::string said = "Shared store: the store of copy (store " + copy.storeId() + ", copied from store " +
                             key_.storeId() +
                             ") left out 2 rows of the original stamped after its start by the clock of the computer "
                             "that wrote them.";
    EXPECT_EQ(lines, std::vector<std::string>{said});
    std::filesystem::remove_all(copier.home);
    std::filesystem::remove_all(data_ / SharedStore::FOLDER_NAME / copy.storeId());
    cleanRound();
  }

  // The config's folder is moved while this computer's published file lacks a row its
  // working copy holds (a run killed before its publish), and that working copy is cut
  // short before the first run in the new place: the run says it could not take it in, with
  // its reason whole, and so does the first run after the folder has moved on once more;
  // the first run after it is whole again takes the row in.
  void movedWhileTheOldWorkingCopyIsDamaged(Computer& pc) {
    // A working copy that cannot be read says nothing of the folder it was kept for: only
    // the published file that names it does.
    if (!std::filesystem::exists(publishedOf(pc))) commandWrites(pc, false);
    commandWrites(pc, true);
    const auto old = storeOf(pc)->workingFile();
    // What the killed run left in the write-ahead log goes into the file first, so that
    // cutting the file loses it.
    testing::execSql(old, "PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string whole = files::readFile(old, SharedStore::MAX_STORE_FILE_BYTES);
    moveTo(root_.path() / ("moved-" + std::to_string(moves_++)));
    files::writeFileDurably(old, whole.substr(0, whole.size() / 2));
    const auto saysPending = [&](const Ran& ran) {
      const std::string before = "Shared store: the config store of night (store " + id_ +
                                 ") has not taken in the rows of this computer's working copy ";
      const std::string after = ", kept for the folder it came from \u2014 ";
      EXPECT_TRUE(std::any_of(ran.lines.begin(), ran.lines.end(), [&](const std::string& line) {
        return (line.starts_with(before + old.string() + after) ||
                line.starts_with(before + old.parent_path().filename().string() + after)) &&
               line.ends_with("; tried again on the next run.") &&
               text::utf16Units(line) <= SharedStores::RESULT_LINE_UNITS;
      })) << ::testing::PrintToString(ran.lines);
    };
    const Ran ran = configRun(pc);
    EXPECT_EQ(outcomeOf(ran, pc), code(PublishOutcome::PUBLISHED));
    saysPending(ran);
    moveTo(root_.path() / ("moved-" + std::to_string(moves_++)));
    saysPending(configRun(pc));
    files::writeFileDurably(old, whole);
    cleanRound();
  }

  // The config's folder is moved to another file system (copied there, and the folder
  // removed) while two computers' published files lack rows their working copies hold:
  // this computer's, cut below two pages on the way (to one page, or below it), after a
  // publish of it was killed at its snapshot; the other's run killed before its publish.
  // Neither the folder's own record nor this computer's file tells where the folder came
  // from, but its plans file does: every row stays in every view, each computer's first run
  // in the new place says it took in the working copy it kept for the old place, and the
  // snapshot the killed publish left in that working copy's folder goes once an hour old.
  void movedToAnotherFileSystem(Computer& pc) {
    Computer& other = pcs_[(static_cast<std::size_t>(&pc - pcs_.data()) + 1) % pcs_.size()];
    if (!pc.plans) archivePlan(pc);
    commandWrites(pc, false);
    writesThenPublishKilledAt(pc, "snapshot", "{\"across\":1}");
    if (::testing::Test::HasFatalFailure()) return;
    commandWrites(other, true);
    const auto snapshot = storeOf(pc)->localFolder() / ".config.publish.tmp";
    ASSERT_TRUE(std::filesystem::exists(snapshot));
    testing::stampAgo(snapshot, 2 * 3600);
    moveAcross(root_.path() / ("across-" + std::to_string(moves_++)));
    const auto published = publishedOf(pc);
    files::writeFileDurably(published, files::readFile(published).substr(0, pick(2) == 0 ? 5000 : 1000));
    for (Computer* lacking : {&pc, &other}) {
      SCOPED_TRACE("the first run of " + lacking->slug + " in the new place");
      const Ran ran = quietRun(*lacking);
      const auto said = ran.republished.find(publishedOf(*lacking).filename().string());
      ASSERT_NE(said, ran.republished.end()) << ::testing::PrintToString(ran.lines);
      EXPECT_TRUE(said->second.starts_with("this computer's new working copy of it took in ")) << said->second;
    }
    EXPECT_FALSE(std::filesystem::exists(snapshot));
    cleanRound();
  }

  // The config's folder is copied, and time passes before the copy is first planned: a
  // computer's run in the original is killed before its publish (a row no file has), then,
  // more than five minutes later by its clock, it plans in the original again. Every
  // computer then plans the copy: the copy holds what the original held when it was made,
  // the killed run's row included, never what was planned there after; the original keeps
  // all.
  void copiedThenPlannedInTheOriginal(Computer& pc) {
    commandWrites(pc, true);
    Latest atCopy;
    for (const auto& [where, version] : latest_) {
      const auto writer =
          std::find_if(pcs_.begin(), pcs_.end(), [&](const Computer& p) { return p.slug == where.first; });
      if (writer != pcs_.end() && broughtFilesOf(*writer)) atCopy[where] = version;
    }
    const auto copy = copyOfTheFolder();
    // Time passes for every computer alike.
    for (auto& p : pcs_) {
      p.clock->set(p.clock->now().epochSecond * 1000 + SharedStores::LATE_ROWS_CLOCK_SLACK_MS + 60'000);
    }
    commandWrites(pc, false);
    {
      const InCopy in(*this, copy);
      for (auto& p : pcs_) {
        SCOPED_TRACE("the first run of " + p.slug + " in the copy");
        EXPECT_EQ(configRun(p).exit, 0);
      }
      const auto expected = expectedRows(atCopy);
      for (auto& p : pcs_) {
        SCOPED_TRACE("read on " + p.slug + " in the copy");
        expectReadsTheModel(*storeOf(p), expected);
      }
    }
    std::filesystem::remove_all(copy);
    cleanRound();
  }

  // A publish killed with its partial file in place, and the config's folder copied with
  // it: the copy's first publish sweeps the partial the killed process left, though it
  // names the original's working folder, and so does the original's next one.
  void partialCarriedByACopy(Computer& pc) {
    // The copy takes in what its working copy holds when it brought its published file.
    if (!std::filesystem::exists(publishedOf(pc))) commandWrites(pc, false);
    put(pc);
    ASSERT_EQ(inStore(pc,
                      [&](SharedStore& s) {
                        s.publishStepHook = [&](const std::string& step) {
                          if (step == "partial") ::raise(SIGKILL);
                        };
                        s.publish();
                        return 0;
                      }),
              KILLED);
    pc.unpublished = true;
    const auto copy = copyOfTheFolder();
    {
      const InCopy in(*this, copy);
      const auto carried = partialsIn(storeOf(pc)->publishedFolder());
      ASSERT_EQ(carried.size(), 1u) << ::testing::PrintToString(carried);
      ASSERT_EQ(command(pc), code(PublishOutcome::PUBLISHED));
      EXPECT_EQ(partialsIn(storeOf(pc)->publishedFolder()), std::vector<std::string>{});
    }
    std::filesystem::remove_all(copy);
    cleanRound();
  }

  // This computer's published file of another config, copied to its name in this store:
  // the next run replaces it, says what it replaced, and none of its rows reach this
  // computer's working copy or anyone's view.
  void anotherStoresFileAtItsName(Computer& pc) {
    // The fault is to the published file alone. A working copy lost since the computer's
    // last publish is started again from that file by a run first, as any run of it would:
    // with both gone there is no copy left of the rows no peer has read yet.
    if (!pc.written || !std::filesystem::exists(storeOf(pc)->workingFile())) put(pc);
    const std::string foreignRow = "foreign-" + std::to_string(nextId_++);
    {
      SharedStore other(StoreKey(data_, "Zz-9", "other", true), "config", StoreComputer(pc.slug, "PC " + pc.slug),
                        root_.path() / "other-home", StoreOptions{.clock = pc.clock});
      testing::putRow(other, foreignRow);
      ASSERT_EQ(other.publish(), PublishOutcome::PUBLISHED);
      std::filesystem::create_directories(publishedOf(pc).parent_path());
      std::filesystem::copy_file(other.publishedFile(), publishedOf(pc),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::remove_all(root_.path() / "other-home");
    std::filesystem::remove_all(data_ / SharedStore::FOLDER_NAME / "Zz-9");
    const Ran ran = configRun(pc);
    ASSERT_EQ(outcomeOf(ran, pc), code(PublishOutcome::PUBLISHED));
    EXPECT_EQ(ran.replaced.count(publishedOf(pc).filename().string()), 1u);
    EXPECT_EQ(readBack(pc, foreignRow).origin, "");
    pc.unpublished = false;
    cleanRound();
  }

  // Two installations of one computer (a copied per-user folder) publish at the same
  // moment: the rename that comes second wins, and the file it leaves lacks the other's
  // new row. The winner sees nothing amiss (the file is the one it published); only the
  // loser's next run, finding another file at its name, takes the winner's rows in and
  // publishes both.
  void clonesPublishingAtOnce(Computer& pc) {
    commandWrites(pc, false);
    Computer clone{root_.path() / ("clone-" + std::to_string(clones_++)), pc.slug, pc.clock};
    std::filesystem::copy(pc.home, clone.home, std::filesystem::copy_options::recursive);
    const std::string mine = "id-" + std::to_string(nextId_++);
    const std::string theirs = "id-" + std::to_string(nextId_++);
    put(pc, mine);
    put(clone, theirs);
    // The clone's publish has its partial copy in place when this computer's publishes.
    HeldPublish winner = publishHeldAt(clone, "partial");
    const bool holding = winner.holding;
    const int loser = holding ? publishedBy(pc) : -1;
    ASSERT_EQ(winner.letGo(), code(PublishOutcome::PUBLISHED));
    ASSERT_TRUE(holding);
    ASSERT_EQ(loser, code(PublishOutcome::PUBLISHED));
    const auto published = publishedOf(pc);
    const auto has = [&](const std::string& id) {
      return queryText(published, "SELECT count(*) FROM overhead_record WHERE id = '" + id + "'") == "1";
    };
    EXPECT_FALSE(has(mine));
    EXPECT_TRUE(has(theirs));
    EXPECT_EQ(command(clone), NOTHING_DIRTY);
    EXPECT_FALSE(has(mine));
    EXPECT_EQ(command(pc), code(PublishOutcome::PUBLISHED));
    EXPECT_TRUE(has(mine));
    EXPECT_TRUE(has(theirs));
    std::filesystem::remove_all(clone.home);
    pc.unpublished = false;
    cleanRound();
  }

  // Every computer runs a command that opens only the config store and writes nothing
  // (a run with nothing to plan), then every computer reads the model of both stores,
  // and every published file passes its integrity check.
  void cleanRound() {
    std::size_t published = 0;
    for (auto& pc : pcs_) {
      SCOPED_TRACE("quiet run on " + pc.slug);
      const Ran ran = quietRun(pc);
      const int plans = outcomeOf(ran, pc, "plans");
      ASSERT_TRUE(plans == NOTHING_DIRTY || plans == code(PublishOutcome::PUBLISHED)) << plans;
      if (::testing::Test::HasFailure()) return;
      published += (pc.written ? 1 : 0) + (pc.plans ? 1 : 0);
    }
    const auto expected = expectedRows(latest_);
    const std::vector<std::string> expectedPlans(plans_.begin(), plans_.end());
    for (auto& pc : pcs_) {
      SCOPED_TRACE("read on " + pc.slug);
      expectReadsTheModel(*storeOf(pc), expected);
      EXPECT_EQ(testing::sortedIds(storeOf(pc, "plans")->live(PLANS)), expectedPlans);
    }
    const auto folder = data_ / SharedStore::FOLDER_NAME / id_;
    if (published == 0) return;
    expectOnePublishedFileEach(folder, published);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(queryText(entry.path(), "PRAGMA integrity_check"), "ok") << entry.path();
    }
  }

  std::mt19937 rng_;
  testing::TempDir root_;
  std::filesystem::path data_ = root_.path() / "data";
  std::string id_;
  StoreKey key_;
  std::vector<Computer> pcs_;
  Latest latest_;
  std::set<std::string> plans_;  // every plan archived, by archive id
  int nextId_ = 0;
  int nextPlan_ = 0;
  int clones_ = 0;
  int copiers_ = 0;
  int moves_ = 0;
  int copies_ = 0;
  std::vector<Fault> tour_;
  mutable Tally tally_;
  // When each copy of the folder was made, by each computer's clock then.
  std::map<std::filesystem::path, std::map<std::string, std::int64_t>> made_;
};

ProcessSimulation::Tally simulate(unsigned seed, int computers, int steps, const std::string& storeId = "Ab-1") {
  SCOPED_TRACE("seed " + std::to_string(seed) + ", store " + storeId);
  ProcessSimulation simulation(seed, computers, storeId);
  simulation.run(steps);
  return simulation.tally();
}

TEST(ProcessSimulation, AFixedSeedReachesTheModelThroughKillsAndLocks) {
  simulate(7, 3, 16);
}

// The same with a config that states its own name as its store id.
TEST(ProcessSimulation, AConfigStatingItsNameAsItsIdReachesTheModel) {
  simulate(8, 3, 16, "night");
}

// VESPERLINE_SOAK_SEEDS=N runs N more seeds with longer runs, from seed 2000 or from
// VESPERLINE_SOAK_FIRST_SEED; the odd seeds with a config that states its name as its id.
TEST(ProcessSimulation, Soak) {
  const auto count = soakSeeds();
  if (!count) GTEST_SKIP() << "set VESPERLINE_SOAK_SEEDS to soak";
  const unsigned first = soakFirstSeed(2000);
  ProcessSimulation::Tally all;
  for (unsigned seed = first; seed < first + *count; ++seed) {
    const auto tally = simulate(seed, 3 + static_cast<int>(seed % 3), 100, seed % 2 == 0 ? "Ab-1" : "night");
    all.steps += tally.steps;
    all.processes += tally.processes;
    all.killed += tally.killed;
    for (const auto& [fault, n] : tally.faults) all.faults[fault] += n;
  }
  // The tally, for whoever reads the soak's output.
  std::cout << "soaked seeds " << first << ".." << first + *count - 1 << ": " << all.steps << " steps, "
            << all.processes << " processes, " << all.killed << " killed\n";
  for (const auto& [fault, n] : all.faults) std::cout << "  " << n << " x " << fault << "\n";
}

}  // namespace
}  // namespace vesperline::store::shared

// The replication simulation with every computer's work done in processes of its own:
// each step is a fresh process over the computer's home (so every step is a restart),
// publishers meet in the real file lock, and processes are killed at the publish steps,
// while seeding and while taking a peer's copy; runs are killed between their write and
// their publish, published files are truncated or garbled, and a computer's per-user
// folder is copied to a second installation. After each fault a quiet round (every
// computer runs a command that writes nothing, which publishes what the registry finds
// behind, then every computer reads) must reach the model.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "store/SharedStores.h"
#include "store/shared/SharedTesting.h"
#include "store/shared/SimulationModel.h"
#include "support/files/Files.h"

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

int code(PublishOutcome outcome) { return static_cast<int>(outcome); }

struct Computer {
  std::filesystem::path home;
  std::string slug;
  std::shared_ptr<ManualClock> clock;
  bool written = false;      // has a working copy or a published file
  bool unpublished = false;  // written since its last publish: its working copy must not be lost
};

class ProcessSimulation {
 public:
  ProcessSimulation(unsigned seed, int computers) : rng_(seed) {
    std::filesystem::create_directories(data_);
    for (int i = 0; i < computers; ++i) {
      pcs_.push_back(Computer{root_.path() / ("home-" + std::to_string(i)), "pc-" + std::to_string(i),
                              skewedClock(i)});
    }
  }

  // Ordinary steps, with one fault in three steps; the faults come from a seeded tour of
  // every kind, and a run ends with the rest of its tour, so each run meets each kind.
  void run(int steps) {
    for (int step = 0; step < steps || !tour_.empty(); ++step) {
      Computer& pc = pcs_[static_cast<std::size_t>(pick(static_cast<int>(pcs_.size())))];
      pc.clock->set(pc.clock->now().epochSecond * 1000 + pc.clock->now().nano / 1'000'000 + pick(40));
      if (step >= steps || pick(3) == 0) {
        if (tour_.empty()) newTour();
        const Fault fault = tour_.back();
        tour_.pop_back();
        SCOPED_TRACE("step " + std::to_string(step) + " on " + pc.slug + ": " + faultName(fault));
        runFault(pc, fault);
      } else {
        const int action = pick(7);
        SCOPED_TRACE("step " + std::to_string(step) + " on " + pc.slug + ", action " + std::to_string(action));
        if (action < 4) {
          put(pc);
        } else if (action < 5) {
          remove(pc);
        } else if (action < 6) {
          publish(pc);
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
  };

  void newTour() {
    tour_ = {Fault::KILLED_AFTER_SNAPSHOT, Fault::KILLED_AFTER_CHECK,   Fault::KILLED_AFTER_PARTIAL,
             Fault::KILLED_AFTER_RENAME,   Fault::KILLED_SEEDING,       Fault::KILLED_TAKING_A_PEER,
             Fault::TWO_PUBLISHERS,        Fault::WRITE_DURING_PUBLISH, Fault::KILLED_AFTER_COMMIT,
             Fault::TRUNCATED_PUBLISHED,   Fault::GARBLED_PUBLISHED,    Fault::CLONED_INSTALLATION};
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
    }
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::unique_ptr<SharedStore> storeOf(const Computer& pc) const {
    return std::make_unique<SharedStore>(key_, "config", StoreComputer(pc.slug, "PC " + pc.slug), pc.home,
                                         StoreOptions{.clock = pc.clock});
  }

  // Runs work in a fresh process over the computer's store.
  int inStore(const Computer& pc, const std::function<int(SharedStore&)>& work) const {
    return inChild([&] {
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
    EXPECT_EQ(std::filesystem::exists(store->partialFile()), at == "partial");
    ASSERT_EQ(publishedBy(pc, 0), code(PublishOutcome::PUBLISHED));
    EXPECT_FALSE(std::filesystem::exists(store->partialFile()));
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

  // A second process of one computer finds the first one's file lock held: without
  // waiting it is busy, and waiting it publishes once the first is done.
  void twoPublishersAtOnce(Computer& pc) {
    if (!pc.written) put(pc);
    int held[2];
    int release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t first = startChild([&] {
      auto s = storeOf(pc);
      s->publishStepHook = [&](const std::string& step) {
        char c = 0;
        if (step == "snapshot" && (::write(held[1], "h", 1) != 1 || ::read(release[0], &c, 1) != 1)) ::_exit(80);
      };
      return code(s->publish());
    });
    ::close(held[1]);
    ::close(release[0]);
    char c = 0;
    const bool holding = ::read(held[0], &c, 1) == 1;
    ::close(held[0]);
    const int busy = holding ? publishedBy(pc, 0) : -1;
    const pid_t waiting = startChild([&] {
      auto s = storeOf(pc);
      return code(s->publish());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(release[1], "r", 1), 1);
    ::close(release[1]);
    EXPECT_EQ(endOf(first), code(PublishOutcome::PUBLISHED));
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

  // A command's run in a fresh process: it takes the store from a registry of its own,
  // runs `work` on it (writes join the registry's dirty set) and publishes what is dirty
  // at its end, as a planning run does before its result file. Answers the one store's
  // publish outcome, NOTHING_DIRTY, or KILLED when it is killed before its publish.
  int command(const Computer& pc, const std::function<void(SharedStore&)>& work = {},
              bool killedBeforePublish = false) const {
    return inChild([&] {
      SharedStores registry{SharedStores::Options{.home = [&] { return pc.home; },
                                                  .computer = [&] { return StoreComputer(pc.slug, "PC " + pc.slug); },
                                                  .installExitHook = [](std::function<void()>) {},
                                                  .exitTask = {},
                                                  .storeOptions = StoreOptions{.clock = pc.clock}}};
      registry.configure(true);
      const auto store = registry.of(key_, "config");
      if (work) work(*store);
      if (killedBeforePublish) ::raise(SIGKILL);
      const auto reports = registry.publishDirtyNow();
      if (!reports || reports->empty()) return NOTHING_DIRTY;
      return code(reports->front().outcome);
    });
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

  // Every computer runs a command that writes nothing, then every computer reads the
  // model, and every published file passes its integrity check.
  void cleanRound() {
    std::size_t writers = 0;
    for (auto& pc : pcs_) {
      SCOPED_TRACE("quiet run on " + pc.slug);
      const int outcome = command(pc);
      if (pc.unpublished) {
        ASSERT_EQ(outcome, code(PublishOutcome::PUBLISHED));
      } else {
        ASSERT_TRUE(outcome == NOTHING_DIRTY || outcome == code(PublishOutcome::PUBLISHED)) << outcome;
      }
      pc.unpublished = false;
      writers += pc.written ? 1 : 0;
    }
    const auto expected = expectedRows(latest_);
    for (auto& pc : pcs_) {
      SCOPED_TRACE("read on " + pc.slug);
      expectReadsTheModel(*storeOf(pc), expected);
    }
    const auto folder = data_ / SharedStore::FOLDER_NAME / "Ab-1";
    if (writers == 0) return;
    expectOnePublishedFileEach(folder, writers);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(queryText(entry.path(), "PRAGMA integrity_check"), "ok") << entry.path();
    }
  }

  std::mt19937 rng_;
  testing::TempDir root_;
  std::filesystem::path data_ = root_.path() / "data";
  StoreKey key_{data_, "Ab-1", "night", true};
  std::vector<Computer> pcs_;
  Latest latest_;
  int nextId_ = 0;
  int clones_ = 0;
  std::vector<Fault> tour_;
};

void simulate(unsigned seed, int computers, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  ProcessSimulation(seed, computers).run(steps);
}

TEST(ProcessSimulation, AFixedSeedReachesTheModelThroughKillsAndLocks) {
  simulate(7, 3, 16);
}

// VESPERLINE_SOAK_SEEDS=N runs N more seeds with longer runs.
TEST(ProcessSimulation, Soak) {
  const auto count = soakSeeds();
  if (!count) GTEST_SKIP() << "set VESPERLINE_SOAK_SEEDS to soak";
  for (unsigned seed = 2000; seed < 2000 + *count; ++seed) simulate(seed, 3 + static_cast<int>(seed % 3), 100);
}

}  // namespace
}  // namespace vesperline::store::shared

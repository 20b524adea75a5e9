// Several computers, each with a home of its own and a skewed clock, sharing one data
// folder: a seeded generator interleaves writes, deletes, publishes, reads and restarts;
// once every computer has published what its registry holds dirty and read, all must see
// the same rows, and those must be the rows the model expects.
#include <gtest/gtest.h>

#include <random>

#include "store/SharedStores.h"
#include "store/shared/SharedTesting.h"
#include "store/shared/SimulationModel.h"

namespace vesperline::store::shared {
namespace {

using testing::ManualClock;
using testing::record;
using namespace testing::simulation;

struct Computer {
  std::filesystem::path home;
  std::string slug;
  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<SharedStores> registry;
  std::shared_ptr<SharedStore> store;
};

void simulate(unsigned seed, int computers, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  testing::TempDir root;
  const std::filesystem::path data = root.path() / "data";
  std::filesystem::create_directories(data);
  const StoreKey key(data, "Ab-1", "night", true);
  std::vector<Computer> pcs;
  // A start: a fresh registry and store object over the computer's files. The process
  // before it ends as a process does, by publishing what is still dirty at exit.
  auto open = [&](Computer& pc) {
    if (pc.registry) pc.registry->publishDirty();
    pc.store.reset();
    const StoreComputer computer(pc.slug, "PC " + pc.slug);
    pc.registry = std::make_unique<SharedStores>(SharedStores::Options{.home = [home = pc.home] { return home; },
                                                                       .computer = [computer] { return computer; },
                                                                       .installExitHook = [](std::function<void()>) {},
                                                                       .exitTask = {},
                                                                       .storeOptions = {.clock = pc.clock}});
    pc.registry->configure(true);
    pc.store = pc.registry->of(key, "config");
  };
  for (int i = 0; i < computers; ++i) {
    Computer pc{root.path() / ("home-" + std::to_string(i)), "pc-" + std::to_string(i),
                skewedClock(i), nullptr, nullptr};
    open(pc);
    pcs.push_back(std::move(pc));
  }
  Latest latest;
  int nextId = 0;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  for (int step = 0; step < steps; ++step) {
    Computer& pc = pcs[static_cast<std::size_t>(pick(computers))];
    pc.clock->set(pc.clock->now().epochSecond * 1000 + pc.clock->now().nano / 1'000'000 + pick(40));
    const int action = pick(10);
    if (action < 4) {
      const std::string id = (nextId > 0 && pick(2) == 0) ? "id-" + std::to_string(pick(nextId))
                                                          : "id-" + std::to_string(nextId++);
      const std::string payload = "{\"v\":" + std::to_string(rng() % 1000) + "}";
      pc.store->write(false, std::nullopt, [&](SharedStore::Tx& tx) {
        tx.put(TABLE, id, record("t", payload));
        latest[{pc.slug, id}] = Version{tx.hlc(), pc.slug, false, payload};
      });
    } else if (action < 6 && nextId > 0) {
      // A delete as another build's arrives: the tombstone header, stamped now.
      const std::string id = "id-" + std::to_string(pick(nextId));
      pc.store->write(false, std::nullopt, [&](SharedStore::Tx& tx) {
        auto row = tx.header(id, true);
        row.emplace_back("type", std::string("t"));
        row.emplace_back("payload_json", std::string("{\"gone\":1}"));
        tx.putRaw(TABLE, std::move(row));
        latest[{pc.slug, id}] = Version{tx.hlc(), pc.slug, true, ""};
      });
    } else if (action < 8) {
      // At the end of a run: what the run wrote is dirty, and a run reports each store.
      const bool dirty = pc.registry->isDirty(pc.store);
      const auto reports = pc.registry->publishDirtyNow();
      ASSERT_TRUE(reports);
      ASSERT_EQ(reports->size(), dirty ? 1u : 0u);
      if (dirty) {
        ASSERT_EQ(reports->front().outcome, PublishOutcome::PUBLISHED);
      }
      ASSERT_FALSE(pc.registry->isDirty(pc.store));
      const bool written = std::filesystem::exists(pc.store->workingFile()) || std::filesystem::exists(pc.store->publishedFile());
      if (written && pick(3) == 0) {
        // The working copy is lost right after its publish: seeding brings it back.
        std::filesystem::remove_all(pc.store->localFolder());
        open(pc);
      }
    } else if (action < 9) {
      pc.store->merged(TABLE);
      pc.store->live(TABLE);
      pc.store->peerList();
    } else {
      open(pc);  // a restart: a fresh store object over the same files
    }
  }

  // Quiescence: every computer's exit task publishes what it wrote since its last publish.
  std::size_t writers = 0;
  for (auto& pc : pcs) {
    pc.registry->publishDirty();
    EXPECT_FALSE(pc.registry->isDirty(pc.store));
    writers += std::filesystem::exists(pc.store->publishedFile()) ? 1 : 0;
  }

  const auto expected = expectedRows(latest);
  for (auto& pc : pcs) {
    SCOPED_TRACE(pc.slug);
    expectReadsTheModel(*pc.store, expected);
  }
  expectOnePublishedFileEach(data / ".vesperline" / "Ab-1", writers);
}

TEST(ReplicationSimulation, FixedSeedsReachTheModel) {
  for (unsigned seed : {1u, 2u, 3u, 42u}) simulate(seed, 3 + static_cast<int>(seed % 3), 120);
}

// VESPERLINE_SOAK_SEEDS=N runs N more seeds with longer runs, from seed 1000 or from
// VESPERLINE_SOAK_FIRST_SEED.
TEST(ReplicationSimulation, Soak) {
  const auto count = soakSeeds();
  if (!count) GTEST_SKIP() << "set VESPERLINE_SOAK_SEEDS to soak";
  const unsigned first = soakFirstSeed(1000);
  for (unsigned seed = first; seed < first + *count; ++seed) simulate(seed, 3 + static_cast<int>(seed % 3), 600);
}

}  // namespace
}  // namespace vesperline::store::shared

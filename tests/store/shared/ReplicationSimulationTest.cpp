// Several computers, each with a home of its own and a skewed clock, sharing one data
// folder: a seeded generator interleaves writes, deletes, publishes, reads and restarts;
// once every computer has published and read, all must see the same rows, and those must
// be the rows the model expects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <tuple>

#include "store/shared/SharedTesting.h"

namespace vesperline::store::shared {
namespace {

using testing::ManualClock;
using testing::record;

constexpr const char* TABLE = "overhead_record";

struct Version {
  std::int64_t hlc = 0;
  std::string origin;
  bool deleted = false;
  std::string payload;
};

struct Computer {
  std::filesystem::path home;
  std::string slug;
  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<SharedStore> store;
};

// What one merged row shows, for comparing computers with each other and the model.
using Seen = std::tuple<std::string, std::string, std::int64_t, bool, std::string>;

std::vector<Seen> seen(const std::vector<MergedRow>& rows) {
  std::vector<Seen> out;
  for (const auto& r : rows) {
    std::string payload;
    for (const auto& [column, value] : r.values) {
      if (column == "payload_json") {
        if (const auto* text = std::get_if<std::string>(&value)) payload = *text;
      }
    }
    out.emplace_back(r.id, r.origin, r.hlc, r.deleted, payload);  // a tombstone shows its emptied payload
  }
  return out;
}

void simulate(unsigned seed, int computers, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  testing::TempDir root;
  const std::filesystem::path data = root.path() / "data";
  std::filesystem::create_directories(data);
  const StoreKey key(data, "Ab-1", "night", true);
  std::vector<Computer> pcs;
  auto open = [&](Computer& pc) {
    pc.store = std::make_unique<SharedStore>(key, "config", StoreComputer(pc.slug, "PC " + pc.slug), pc.home,
                                             StoreOptions{.clock = pc.clock});
  };
  for (int i = 0; i < computers; ++i) {
    Computer pc{root.path() / ("home-" + std::to_string(i)), "pc-" + std::to_string(i),
                std::make_shared<ManualClock>(1'700'000'000'000 + (i * 7919) % 5000), nullptr};
    open(pc);
    pcs.push_back(std::move(pc));
  }
  // Each computer's latest version per id: its working copy holds exactly these.
  std::map<std::pair<std::string, std::string>, Version> latest;  // (slug, id)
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
      const bool written = std::filesystem::exists(pc.store->workingFile()) || std::filesystem::exists(pc.store->publishedFile());
      ASSERT_EQ(pc.store->publish(), written ? PublishOutcome::PUBLISHED : PublishOutcome::NOTHING_TO_PUBLISH);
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

  std::size_t writers = 0;
  for (auto& pc : pcs) {
    const bool written = std::filesystem::exists(pc.store->workingFile()) || std::filesystem::exists(pc.store->publishedFile());
    writers += written ? 1 : 0;
    ASSERT_EQ(pc.store->publish(), written ? PublishOutcome::PUBLISHED : PublishOutcome::NOTHING_TO_PUBLISH);
  }

  // The model: per id the version with the highest (hlc, origin); firstHlc the lowest hlc
  // of the computers' latest versions; ordered as the merge orders.
  std::map<std::string, std::pair<Version, std::int64_t>> model;
  for (const auto& [where, v] : latest) {
    auto [it, fresh] = model.try_emplace(where.second, v, v.hlc);
    if (fresh) continue;
    auto& [winner, first] = it->second;
    first = std::min(first, v.hlc);
    if (std::tie(v.hlc, v.origin) > std::tie(winner.hlc, winner.origin)) winner = v;
  }
  std::vector<std::tuple<std::int64_t, std::string, std::string>> order;
  for (const auto& [id, entry] : model) order.emplace_back(entry.second, entry.first.origin, id);
  std::sort(order.begin(), order.end());
  std::vector<Seen> expected;
  for (const auto& [first, origin, id] : order) {
    const Version& v = model.at(id).first;
    expected.emplace_back(id, v.origin, v.hlc, v.deleted, v.payload);
  }

  for (auto& pc : pcs) {
    SCOPED_TRACE(pc.slug);
    EXPECT_EQ(seen(pc.store->merged(TABLE)), expected);
    std::vector<std::string> liveIds;
    for (const auto& r : pc.store->live(TABLE)) liveIds.push_back(r.id);
    std::vector<std::string> expectedLive;
    for (const auto& e : expected) {
      if (!std::get<3>(e)) expectedLive.push_back(std::get<0>(e));
    }
    EXPECT_EQ(liveIds, expectedLive);
  }
  // One published file per computer and nothing else.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data / ".vesperline" / "Ab-1")) {
    EXPECT_TRUE(entry.path().extension() == ".db" && !entry.path().filename().string().starts_with("."))
        << entry.path();
    ++files;
  }
  EXPECT_EQ(files, writers);
}

TEST(ReplicationSimulation, FixedSeedsReachTheModel) {
  for (unsigned seed : {1u, 2u, 3u, 42u}) simulate(seed, 3 + static_cast<int>(seed % 3), 120);
}

// VESPERLINE_SOAK_SEEDS=N runs N more seeds with longer runs.
TEST(ReplicationSimulation, Soak) {
  const char* env = std::getenv("VESPERLINE_SOAK_SEEDS");
  if (env == nullptr) GTEST_SKIP() << "set VESPERLINE_SOAK_SEEDS to soak";
  const unsigned count = static_cast<unsigned>(std::strtoul(env, nullptr, 10));
  for (unsigned seed = 1000; seed < 1000 + count; ++seed) simulate(seed, 3 + static_cast<int>(seed % 3), 600);
}

}  // namespace
}  // namespace vesperline::store::shared

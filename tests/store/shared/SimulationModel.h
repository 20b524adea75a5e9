#pragma once

// The model the replication simulations hold the computers to: each computer's latest
// version of each id, and what a merged read must show once every computer has published
// and read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "store/shared/SharedStore.h"
#include "store/shared/SharedTesting.h"

namespace vesperline::testing::simulation {

inline constexpr const char* TABLE = "overhead_record";

struct Version {
  std::int64_t hlc = 0;
  std::string origin;
  bool deleted = false;
  std::string payload;  // a tombstone's is emptied
};

// The clock of the i-th simulated computer: late 2023, skewed by up to 5 s per computer.
inline std::shared_ptr<ManualClock> skewedClock(int i) {
  return std::make_shared<ManualClock>(1'700'000'000'000 + (i * 7919) % 5000);
}

// Each computer's latest version per id, keyed by (slug, id): its working copy holds
// exactly these.
using Latest = std::map<std::pair<std::string, std::string>, Version>;

// What one merged row shows: id, origin, clock, tombstone, payload.
using Seen = std::tuple<std::string, std::string, std::int64_t, bool, std::string>;

inline std::vector<Seen> seen(const std::vector<store::shared::MergedRow>& rows) {
  std::vector<Seen> out;
  for (const auto& r : rows) {
    std::string payload;
    for (const auto& [column, value] : r.values) {
      if (column == "payload_json") {
        if (const auto* text = std::get_if<std::string>(&value)) payload = *text;
      }
    }
    out.emplace_back(r.id, r.origin, r.hlc, r.deleted, payload);
  }
  return out;
}

// Per id the version with the highest (hlc, origin); ordered by the lowest clock any
// computer's latest version of it has, then origin, then id, as the merge orders.
inline std::vector<Seen> expectedRows(const Latest& latest) {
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
  return expected;
}

// After every computer has published: the store reads exactly the model, and its live
// read drops exactly the winning tombstones.
inline void expectReadsTheModel(store::shared::SharedStore& store, const std::vector<Seen>& expected) {
  EXPECT_EQ(seen(store.merged(TABLE)), expected);
  std::vector<std::string> liveIds;
  for (const auto& r : store.live(TABLE)) liveIds.push_back(r.id);
  std::vector<std::string> expectedLive;
  for (const auto& e : expected) {
    if (!std::get<3>(e)) expectedLive.push_back(std::get<0>(e));
  }
  EXPECT_EQ(liveIds, expectedLive);
}

// The published folder holds one published file per computer that wrote, and nothing
// else: no partial file survives a finished publish.
inline void expectOnePublishedFileEach(const std::filesystem::path& publishedFolder, std::size_t writers) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(publishedFolder)) {
    EXPECT_TRUE(entry.path().extension() == ".db" && !entry.path().filename().string().starts_with("."))
        << entry.path();
    ++files;
  }
  EXPECT_EQ(files, writers);
}

// How many more seeds a soak runs: the environment variable VESPERLINE_SOAK_SEEDS; none
// when it is unset, so the suite's own run stays short.
inline std::optional<unsigned> soakSeeds() {
  const char* env = std::getenv("VESPERLINE_SOAK_SEEDS");
  if (env == nullptr) return std::nullopt;
  return static_cast<unsigned>(std::strtoul(env, nullptr, 10));
}

// The seed a soak starts at: the environment variable VESPERLINE_SOAK_FIRST_SEED, else
// the soak's own first seed, so a soak can go on where the last one ended.
inline unsigned soakFirstSeed(unsigned usual) {
  const char* env = std::getenv("VESPERLINE_SOAK_FIRST_SEED");
  if (env == nullptr || *env == '\0') return usual;
  return static_cast<unsigned>(std::strtoul(env, nullptr, 10));
}

}  // namespace vesperline::testing::simulation

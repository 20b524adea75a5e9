#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/Fields.h"
#include "model/FilterPreference.h"
#include "model/Target.h"
#include "model/TargetPositions.h"
#include "optimizer/Indices.h"

namespace vesperline::optimizer {

// A set of imaging blocks, named by their index in the session's block list: the indices
// in ascending order (the session's block order) and a bitset for O(1) membership.
// Immutable.
class BlockSet {
 public:
  BlockSet() = default;
  // Throws std::invalid_argument unless the indices are non-negative and strictly
  // ascending.
  explicit BlockSet(std::vector<std::int32_t> indices);

  std::span<const std::int32_t> indices() const { return indices_; }
  std::size_t size() const { return indices_.size(); }
  bool empty() const { return indices_.empty(); }
  bool contains(std::int32_t block) const {
    return block >= 0 && WordBits::wordOf(block) < words_.size() && WordBits::test(words_.data(), block);
  }
  // The position of the block among `indices`, or -1 when it is not in the set.
  std::int32_t rankOf(std::int32_t block) const;
  // The membership bits, 64 blocks a word, block i in bit i % 64 of word i / 64; as many
  // words as the largest index needs.
  std::span<const std::uint64_t> words() const { return words_; }

  friend bool operator==(const BlockSet& a, const BlockSet& b) { return a.indices_ == b.indices_; }

 private:
  std::vector<std::int32_t> indices_;
  std::vector<std::uint64_t> words_;
};

// One time bin of a session's nights: its forecast, the Moon, every target's hour angle,
// darkness, and the imaging blocks that may be imaged in it. Built once per planning run
// (`precompute`), then shared read-only by every simulation on every thread.
//
// Blocks and targets are named by index: a block by its index in the session's
// `imagingBlocks`, a target by its position in the session's `targets`. The bins of a
// run point at the session's positions table, so they must not outlive their session.
struct BinInfo {
  std::int64_t epochSec = 0;  // start of the bin, UTC
  std::int32_t nightIdx = 0;  // index of the bin's night among the nights sorted by start
  std::optional<std::int32_t> cloudCoverPct;
  std::optional<std::int32_t> seeingForecast;        // 1..8, 8 best
  std::optional<std::int32_t> transparencyForecast;  // 1..8, 8 best
  BlockSet validBlocks;                              // the blocks that may be imaged here
  double moonIllumination = 0.0;
  double moonAltDeg = 0.0;
  double moonAgeDays = 0.0;  // the same for every bin of a night
  // Moon-target separation of each valid block, aligned with validBlocks.indices().
  std::vector<double> moonSeparationDeg;
  // Signed hour angle (-180..180, negative before transit) of every session target, by
  // position in the session's targets.
  std::vector<double> targetHourAngleDeg;
  bool isAstronomicallyDark = false;
  std::int64_t nightFullDarkSec = 0;           // length of the bin's whole night for the twilight type
  const TargetPositions* positions = nullptr;  // the session's table, shared by every bin

  // The separation of a valid block, none for a block that is not valid here.
  std::optional<double> moonSeparationOf(std::int32_t block) const {
    const std::int32_t r = validBlocks.rankOf(block);
    return r < 0 ? std::nullopt : std::optional<double>(moonSeparationDeg[static_cast<std::size_t>(r)]);
  }
  // The hour angle of a session target, none for a position outside the list.
  std::optional<double> hourAngleOf(std::int32_t target) const {
    if (target < 0 || static_cast<std::size_t>(target) >= targetHourAngleDeg.size()) return std::nullopt;
    return targetHourAngleDeg[static_cast<std::size_t>(target)];
  }
  // The target's coordinates in this bin (a moving target's track; else its object's).
  double raDegOf(const Target& target) const;
  double decDegOf(const Target& target) const;

  // The conditions the filter-preference rules are tested against in this bin.
  PreferenceConditions preferenceConditions() const {
    return PreferenceConditions{seeingForecast, transparencyForecast, isAstronomicallyDark, moonAltDeg,
                                moonIllumination};
  }

  // Every field, once: equality and hash follow (doubles by bit pattern, NaN equal to
  // NaN; the positions by content).
  auto fields() const {
    return std::tuple_cat(std::tie(epochSec, nightIdx, cloudCoverPct, seeingForecast, transparencyForecast, validBlocks,
                                   moonIllumination, moonAltDeg, moonAgeDays, moonSeparationDeg, targetHourAngleDeg,
                                   isAstronomicallyDark, nightFullDarkSec),
                          std::tuple(byPointee(positions)));
  }
  friend bool operator==(const BinInfo& a, const BinInfo& b) { return sameFields(a.fields(), b.fields()); }
};

// "BinInfo(epochSec=…, nightIdx=…, …)": every field in order, absent values as "null",
// blocks by index.
std::string toString(const BinInfo& bin);

using BinRef = std::shared_ptr<const BinInfo>;
// The bins of a run in time order. Views share the bins they do not change.
using BinList = std::shared_ptr<const std::vector<BinRef>>;

// A list holding these bins.
BinList makeBinList(std::vector<BinInfo> bins);

// Value equality of bin lists: the same list, or as many bins, equal in order; an absent
// list equals only an absent one.
bool sameBins(const BinList& a, const BinList& b);

}  // namespace vesperline::optimizer

template <>
struct std::hash<vesperline::optimizer::BinInfo> {
  std::size_t operator()(const vesperline::optimizer::BinInfo& b) const noexcept;
};
template <>
struct std::hash<vesperline::optimizer::BlockSet> {
  std::size_t operator()(const vesperline::optimizer::BlockSet& s) const noexcept;
};

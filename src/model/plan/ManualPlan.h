#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/codec/Codec.h"

namespace vesperline {

// One block of a manual plan: which target to image, from when, for how long, and
// optionally through which of its filter plans.
struct ManualBlock {
  std::string id;
  std::string targetName;  // a target's displayName
  // Filter names the block may use; absent: every filter plan of the target; present
  // and empty: none.
  std::optional<std::vector<std::string>> filterNames;
  std::int64_t startEpochSec = 0;
  std::int64_t durationSec = 0;  // the block covers [start, start + duration)
  // The target's position in the session's target list, for blocks the planners made
  // from a simulated run: display names need not be unique, so a plan made here names
  // its target by position as well. Never part of the JSON form; blocks read from
  // outside have none and are matched by name.
  std::optional<std::int32_t> targetIndex;

  std::int64_t endEpochSec() const { return startEpochSec + durationSec; }

  // The JSON form: five required keys in this order, "filterNames" possibly null.
  static const codec::RecordCodec<ManualBlock>& codec();
  // "ManualBlock(id=…, targetName=…, filterNames=…, startEpochSec=…, durationSec=…)",
  // followed by ", targetIndex=…" when the block carries one.
  std::string text() const;

  // Over all fields, the target index included.
  friend bool operator==(const ManualBlock& a, const ManualBlock& b) {
    return a.id == b.id && a.targetName == b.targetName && a.filterNames == b.filterNames &&
           a.startEpochSec == b.startEpochSec && a.durationSec == b.durationSec && a.targetIndex == b.targetIndex;
  }
};

// A plan of blocks; their order carries no meaning for the compiler.
struct ManualPlan {
  std::vector<ManualBlock> blocks;

  // "ManualPlan(blocks=[…])".
  std::string text() const;

  friend bool operator==(const ManualPlan&, const ManualPlan&) = default;
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::ManualBlock> {
  std::size_t operator()(const vesperline::ManualBlock& b) const noexcept;
};
template <>
struct std::hash<vesperline::ManualPlan> {
  std::size_t operator()(const vesperline::ManualPlan& p) const noexcept;
};

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/Target.h"

namespace vesperline::optimizer {

// The mosaic groups of a session's targets: a target without a mosaicId is a group of its
// own, the targets sharing a mosaicId (exact text) form one group; groups are numbered
// 0, 1, 2, ... by first appearance. Targets are keyed by identity, and named by index in
// the interned target table of a run (session targets first, then reservation hosts).
// Immutable.
class MosaicGroups {
 public:
  MosaicGroups() = default;
  // `targets` is the interned table, `sessionCount` how many of them are the session's
  // targets (in session order), `sameObject[i]` the first index holding the same object
  // as index i.
  MosaicGroups(std::span<const TargetRef> targets, std::int32_t sessionCount, std::span<const std::int32_t> sameObject);

  // The group of a target; std::logic_error "target '<displayName>' is not one of the
  // session's targets" for a target outside the session. Inline: the policies ask it for
  // every candidate of every bin.
  std::int32_t groupIndexOf(std::int32_t target) const {
    const std::int32_t g = groupOrNone(target);
    return g >= 0 ? g : notInSession(target);
  }
  // -1 for a target outside the session.
  std::int32_t groupOrNone(std::int32_t target) const {
    return target >= 0 && static_cast<std::size_t>(target) < groupOf_.size()
               ? groupOf_[static_cast<std::size_t>(target)]
               : -1;
  }
  std::int32_t groupCount() const { return groupCount_; }

 private:
  [[noreturn]] std::int32_t notInSession(std::int32_t target) const;

  std::vector<std::int32_t> groupOf_;  // by interned index; -1 outside the session
  std::vector<std::string> names_;     // display names, for the error
  std::int32_t groupCount_ = 0;
};

// gene x count truncated toward zero (NaN 0, saturating at the 32-bit range), clamped to
// 0..count-1. std::invalid_argument when count is 0.
std::int32_t scaledIndex(double gene, std::int32_t count);

// The group-choice functions below take any callables: `groupOf` maps a target to its
// group (the policies pass the run's MosaicGroups), `within` is a strict weak order of
// targets ("a before b", in practice a PanelPreference). The "Into" forms fill a buffer
// the caller keeps, so a policy that reuses its buffers allocates nothing.

// The groups of the candidates, each once, in order of first appearance.
template <class GroupOf>
void distinctGroupsInto(std::span<const std::int32_t> candidates, GroupOf&& groupOf, std::vector<std::int32_t>& out) {
  out.clear();
  for (std::int32_t c : candidates) {
    const std::int32_t g = groupOf(c);
    if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
  }
}

// The candidate of the group that comes first under `within` (the earlier on ties), or
// none when no candidate is in the group.
template <class GroupOf, class Within>
std::optional<std::int32_t> firstInGroup(std::int32_t group, std::span<const std::int32_t> candidates,
                                         GroupOf&& groupOf, Within&& within) {
  std::optional<std::int32_t> best;
  for (std::int32_t c : candidates) {
    if (groupOf(c) != group) continue;
    if (!best || within(c, *best)) best = c;
  }
  return best;
}

// Each candidate's group, in candidate order.
template <class GroupOf>
void candidateGroupsInto(std::span<const std::int32_t> candidates, GroupOf&& groupOf, std::vector<std::int32_t>& out) {
  out.clear();
  for (std::int32_t c : candidates) out.push_back(groupOf(c));
}

// The candidates group by group: buckets in order of the groups' first appearance,
// starting at bucket rotation x n (see scaledIndex) and wrapping; each bucket stably
// sorted by `within`. std::invalid_argument for no candidates. `groups` and
// `candidateGroups` are scratch: each candidate's group is asked once.
template <class GroupOf, class Within>
void groupMajorOrderInto(std::span<const std::int32_t> candidates, GroupOf&& groupOf, Within&& within, double rotation,
                         std::vector<std::int32_t>& out, std::vector<std::int32_t>& groups,
                         std::vector<std::int32_t>& candidateGroups) {
  // Each candidate's group, then in its place the group's position in order of first
  // appearance.
  candidateGroupsInto(candidates, groupOf, candidateGroups);
  groups.clear();
  for (std::int32_t& g : candidateGroups) {
    const auto at = std::find(groups.begin(), groups.end(), g);
    if (at != groups.end()) {
      g = static_cast<std::int32_t>(at - groups.begin());
    } else {
      groups.push_back(g);
      g = static_cast<std::int32_t>(groups.size() - 1);
    }
  }
  const auto n = static_cast<std::int32_t>(groups.size());
  const std::int32_t start = scaledIndex(rotation, n);
  // Positions and start lie in 0..n-1: the rotation needs no division.
  const auto bucketOf = [&](std::size_t i) {
    const std::int32_t r = candidateGroups[i] - start;
    return static_cast<std::size_t>(r < 0 ? r + n : r);
  };
  // The buckets by counting: `groups` now holds where each bucket ends.
  groups.assign(static_cast<std::size_t>(n), 0);
  for (std::size_t i = 0; i < candidates.size(); ++i) ++groups[bucketOf(i)];
  for (std::size_t b = 1; b < groups.size(); ++b) groups[b] += groups[b - 1];
  out.resize(candidates.size());
  for (std::size_t i = candidates.size(); i-- > 0;) out[static_cast<std::size_t>(--groups[bucketOf(i)])] = candidates[i];
  // groups[b] is now where bucket b begins. Each bucket sorted by a stable insertion
  // sort: buckets are small, and it needs no buffer.
  for (std::size_t b = 0; b < groups.size(); ++b) {
    const auto from = static_cast<std::size_t>(groups[b]);
    const std::size_t to = b + 1 < groups.size() ? static_cast<std::size_t>(groups[b + 1]) : out.size();
    for (std::size_t i = from + 1; i < to; ++i) {
      const std::int32_t x = out[i];
      std::size_t j = i;
      while (j > from && within(x, out[j - 1])) {
        out[j] = out[j - 1];
        --j;
      }
      out[j] = x;
    }
  }
}
template <class GroupOf, class Within>
void groupMajorOrderInto(std::span<const std::int32_t> candidates, GroupOf&& groupOf, Within&& within, double rotation,
                         std::vector<std::int32_t>& out, std::vector<std::int32_t>& groups) {
  std::vector<std::int32_t> candidateGroups;
  groupMajorOrderInto(candidates, groupOf, within, rotation, out, groups, candidateGroups);
}

// (position of the target's group among the candidates' groups, number of groups), or
// none when the target itself is not among the candidates.
template <class GroupOf>
std::optional<std::pair<std::int32_t, std::int32_t>> groupSelectionOf(std::span<const std::int32_t> candidates,
                                                                      std::int32_t target, GroupOf&& groupOf) {
  if (std::find(candidates.begin(), candidates.end(), target) == candidates.end()) return std::nullopt;
  std::int32_t position = -1;
  std::int32_t count = 0;
  const std::int32_t mine = groupOf(target);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::int32_t g = groupOf(candidates[i]);
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = groupOf(candidates[j]) == g;
    if (seen) continue;
    if (g == mine) position = count;
    ++count;
  }
  return std::make_pair(position, count);
}

// The first candidate (under `within`) of the group the gene selects (group index
// gene x groups, see scaledIndex). std::out_of_range "no candidates to pick from" for no
// candidates. `candidateGroups` is scratch: each candidate's group is asked once.
template <class GroupOf, class Within>
std::int32_t pickGrouped(std::span<const std::int32_t> candidates, GroupOf&& groupOf, Within&& within, double gene,
                         std::vector<std::int32_t>& candidateGroups) {
  if (candidates.empty()) throw std::out_of_range("no candidates to pick from");
  candidateGroupsInto(candidates, groupOf, candidateGroups);
  const std::span<const std::int32_t> groups(candidateGroups);
  const auto firstAppearance = [&](std::size_t i) {
    return std::find(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(i), groups[i]) ==
           groups.begin() + static_cast<std::ptrdiff_t>(i);
  };
  // The groups in order of first appearance.
  std::int32_t count = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (firstAppearance(i)) ++count;
  }
  const std::int32_t wanted = scaledIndex(gene, count);
  std::int32_t k = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!firstAppearance(i)) continue;
    if (k++ != wanted) continue;
    // The group's first candidate under `within`, the earlier on ties.
    std::int32_t best = candidates[i];
    for (std::size_t j = i + 1; j < groups.size(); ++j) {
      if (groups[j] == groups[i] && within(candidates[j], best)) best = candidates[j];
    }
    return best;
  }
  throw std::logic_error("group index out of range");
}
template <class GroupOf, class Within>
std::int32_t pickGrouped(std::span<const std::int32_t> candidates, GroupOf&& groupOf, Within&& within, double gene) {
  std::vector<std::int32_t> candidateGroups;
  return pickGrouped(candidates, groupOf, within, gene, candidateGroups);
}

// Convenience forms returning new lists.
template <class GroupOf>
std::vector<std::int32_t> distinctGroupsIn(std::span<const std::int32_t> candidates, GroupOf&& groupOf) {
  std::vector<std::int32_t> out;
  distinctGroupsInto(candidates, groupOf, out);
  return out;
}
template <class GroupOf, class Within>
std::vector<std::int32_t> groupMajorOrder(std::span<const std::int32_t> candidates, GroupOf&& groupOf, Within&& within,
                                          double rotation) {
  std::vector<std::int32_t> out, groups;
  groupMajorOrderInto(candidates, groupOf, within, rotation, out, groups);
  return out;
}

}  // namespace vesperline::optimizer

#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "geneloom/Individual.h"

namespace geneloom {

// Pareto ranking of a whole population at once, for the populations where constrained
// dominance is a strict partial order on the members (the usual case). There, growing
// each front one member at a time (admitting a member, evicting what it dominates,
// turning it away when something in the front dominates it) always ends with the
// members that nothing left dominates, in list order; so every member's front is fixed
// by the order alone, and it can be computed directly:
//
//   - feasible members (constraintError <= 0) rank before infeasible ones, and the
//     infeasible ones, all violations distinct, form one front each by ascending
//     violation;
//   - with one objective, fronts are the distinct values in ascending order; with two,
//     a sweep in lexicographic order places each member with a binary search over the
//     fronts so far; a member with a NaN objective is comparable to none and ranks 0.
//
// Dominance allows a tolerance of 1e-10 per objective, which is not transitive in
// general. Each objective's values are therefore grouped: values closer than the
// tolerance to the group's smallest fall in one group, and the groups must be more than
// the tolerance apart. When that holds, comparing with the tolerance is comparing group
// numbers exactly, a strict partial order. Otherwise (values chained within the
// tolerance, infinities or magnitudes where adding the tolerance changes nothing, equal
// or NaN violations, repeated members, mixed or more than two objectives) `rank`
// declines and the caller grows the fronts one member at a time.
//
// One objective's share of the crowding distance, for the `size` members of a front in
// ascending order of that objective: `value(j)` reads member j's objective and
// `add(j, d)` adds to its distance. Both ends get the largest double, every other member
// the gap between its neighbours over the front's range (taken as 1.0 when it is 0). The
// only crowding rule of the library: the direct ranking and the one-at-a-time fronts both
// call it, so they agree to the bit.
template <class Value, class Add>
void addObjectiveCrowding(std::size_t size, Value value, Add add) {
  if (size == 0) return;
  constexpr double endBonus = std::numeric_limits<double>::max();
  double range = value(size - 1) - value(0);
  if (range == 0.0) range = 1.0;
  add(std::size_t{0}, endBonus);
  add(size - 1, endBonus);
  for (std::size_t j = 1; j + 1 < size; ++j) add(j, (value(j + 1) - value(j - 1)) / range);
}

// Crowding distances and the order inside each front follow the same steps as for fronts
// grown one at a time: stable sorts by each objective in turn, each starting from the
// order the previous one left, then a stable sort by descending distance.
//
// Keeps its buffers between calls, so ranking allocates nothing once they have grown.
class ParetoRanker {
 public:
  using Members = std::vector<std::shared_ptr<Individual>>;

  // When the members' dominance is a strict partial order as above: sets every member's
  // paretoRank and crowdingDistance, reorders `members` front by front (each by
  // descending crowding distance) and returns true. Otherwise changes nothing and
  // returns false.
  bool rank(Members& members);

 private:
  bool rankFeasible();
  bool groupObjective(std::size_t k);
  void sweepTwoObjectives();
  void orderFront(std::size_t begin, std::size_t end);

  std::size_t n_ = 0;
  std::size_t k_ = 0;
  std::vector<const Individual*> byAddress_;
  std::vector<double> values_;          // n x k objective values, row by row
  std::vector<std::int64_t> keys_;      // their total-order keys
  std::vector<std::int64_t> groups_;    // n x k group numbers (two objectives)
  std::vector<std::int32_t> ranks_;     // per member
  std::vector<double> crowding_;        // per member
  std::vector<std::uint32_t> feasible_;    // member indices, list order
  std::vector<std::uint32_t> comparable_;  // feasible ones without a NaN objective
  std::vector<std::uint32_t> infeasible_;  // by ascending violation
  std::vector<std::pair<double, std::uint32_t>> valueOrder_;
  std::vector<std::pair<std::int64_t, std::uint32_t>> keyOrder_;
  std::vector<std::int64_t> frontLastFirst_;   // per front: group numbers of its last member so far
  std::vector<std::int64_t> frontLastSecond_;
  std::vector<std::uint32_t> frontStart_;  // counting sort of the members by front
  std::vector<std::uint32_t> order_;       // member indices, front by front
  std::vector<std::uint32_t> sortBuffer_;
  Members reordered_;
};

}  // namespace geneloom

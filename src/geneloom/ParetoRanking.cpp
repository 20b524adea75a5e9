#include "geneloom/ParetoRanking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Doubles.h"

namespace geneloom {

bool ParetoRanker::rank(Members& members) {
  n_ = members.size();
  // Buffers sized by the number of fronts get room for the most there can be (one per
  // member), so that a generation with more fronts than any before does not allocate.
  frontStart_.reserve(n_ + 1);
  sortBuffer_.reserve(n_ + 1);
  frontLastFirst_.reserve(n_);
  frontLastSecond_.reserve(n_);
  if (n_ == 0) return true;
  k_ = members.front()->fitness.size();
  if (k_ > 2) return false;
  if (n_ > std::numeric_limits<std::int32_t>::max()) return false;

  // A member listed twice is admitted and evicted as two entries; leave that to the
  // one-at-a-time growth.
  byAddress_.clear();
  for (const auto& m : members) {
    if (m->fitness.size() != k_) return false;
    byAddress_.push_back(m.get());
  }
  std::sort(byAddress_.begin(), byAddress_.end(), std::less<const Individual*>());
  if (std::adjacent_find(byAddress_.begin(), byAddress_.end()) != byAddress_.end()) return false;

  values_.resize(n_ * k_);
  keys_.resize(n_ * k_);
  feasible_.clear();
  infeasible_.clear();
  valueOrder_.clear();
  for (std::size_t i = 0; i < n_; ++i) {
    const Individual& x = *members[i];
    for (std::size_t k = 0; k < k_; ++k) {
      values_[i * k_ + k] = x.fitness[k];
      keys_[i * k_ + k] = vesperline::totalOrderKey(x.fitness[k]);
    }
    const double c = x.constraintError;
    if (std::isnan(c)) return false;
    if (c <= 0) {
      feasible_.push_back(static_cast<std::uint32_t>(i));
    } else {
      valueOrder_.emplace_back(c, static_cast<std::uint32_t>(i));
    }
  }
  // Infeasible members: the smaller violation dominates; two equal ones would each
  // dominate the other.
  std::sort(valueOrder_.begin(), valueOrder_.end());
  for (std::size_t j = 0; j < valueOrder_.size(); ++j) {
    if (j > 0 && !(valueOrder_[j - 1].first < valueOrder_[j].first)) return false;
    infeasible_.push_back(valueOrder_[j].second);
  }

  ranks_.assign(n_, 0);
  if (!rankFeasible()) return false;

  // Fronts: the feasible ones, then one per infeasible member.
  std::int32_t fronts = 0;
  for (const std::uint32_t i : feasible_) fronts = std::max(fronts, ranks_[i] + 1);
  for (const std::uint32_t i : infeasible_) ranks_[i] = fronts++;

  // Members front by front, each front in list order.
  frontStart_.assign(static_cast<std::size_t>(fronts) + 1, 0);
  for (std::size_t i = 0; i < n_; ++i) ++frontStart_[static_cast<std::size_t>(ranks_[i]) + 1];
  for (std::size_t f = 1; f < frontStart_.size(); ++f) frontStart_[f] += frontStart_[f - 1];
  order_.resize(n_);
  sortBuffer_.assign(frontStart_.begin(), frontStart_.end() - 1);  // next free place per front
  for (std::size_t i = 0; i < n_; ++i) {
    order_[sortBuffer_[static_cast<std::size_t>(ranks_[i])]++] = static_cast<std::uint32_t>(i);
  }

  crowding_.assign(n_, 0.0);
  for (std::size_t f = 0; f + 1 < frontStart_.size(); ++f) orderFront(frontStart_[f], frontStart_[f + 1]);

  for (std::size_t i = 0; i < n_; ++i) {
    members[i]->paretoRank = ranks_[i];
    members[i]->crowdingDistance = crowding_[i];
  }
  reordered_.clear();
  for (const std::uint32_t i : order_) reordered_.push_back(std::move(members[i]));
  members.swap(reordered_);
  reordered_.clear();
  return true;
}

bool ParetoRanker::rankFeasible() {
  if (feasible_.empty() || k_ == 0) return true;  // with no objectives nothing dominates
  if (k_ == 1) {
    // One objective compares exactly: fronts are the distinct values, ascending; NaN is
    // comparable to nothing.
    valueOrder_.clear();
    for (const std::uint32_t i : feasible_) {
      if (!std::isnan(values_[i])) valueOrder_.emplace_back(values_[i], i);
    }
    std::sort(valueOrder_.begin(), valueOrder_.end());
    std::int32_t r = 0;
    for (std::size_t j = 0; j < valueOrder_.size(); ++j) {
      if (j > 0 && valueOrder_[j - 1].first < valueOrder_[j].first) ++r;
      ranks_[valueOrder_[j].second] = r;
    }
    return true;
  }
  comparable_.clear();
  for (const std::uint32_t i : feasible_) {
    if (!std::isnan(values_[2 * i]) && !std::isnan(values_[2 * i + 1])) comparable_.push_back(i);
  }
  groups_.resize(2 * n_);
  if (!groupObjective(0) || !groupObjective(1)) return false;
  sweepTwoObjectives();
  return true;
}

bool ParetoRanker::groupObjective(std::size_t k) {
  constexpr double tolerance = Individual::DOMINANCE_TOLERANCE;
  valueOrder_.clear();
  for (const std::uint32_t i : comparable_) valueOrder_.emplace_back(values_[2 * i + k], i);
  std::sort(valueOrder_.begin(), valueOrder_.end());
  std::int64_t group = 0;
  double limit = 0.0;     // values below it join the current group
  double previous = 0.0;  // the largest value of the current group
  for (std::size_t j = 0; j < valueOrder_.size(); ++j) {
    const double v = valueOrder_[j].first;
    const double raised = v + tolerance;
    // Where adding the tolerance changes nothing, a value would count as better than itself.
    if (!(raised > v)) return false;
    if (j == 0) {
      limit = raised;
    } else if (!(v < limit)) {
      // A new group, which every value of the last one must reach by more than the tolerance.
      if (!(previous + tolerance < v)) return false;
      ++group;
      limit = raised;
    }
    groups_[2 * valueOrder_[j].second + k] = group;
    previous = v;
  }
  return true;
}

void ParetoRanker::sweepTwoObjectives() {
  // In lexicographic order of the group numbers nobody is dominated by a later member,
  // and in each front the second group number falls as the first rises, so its last
  // member so far holds the front's smallest second number. The fronts that dominate a
  // member are exactly those below its own; a binary search finds it.
  keyOrder_.clear();
  for (const std::uint32_t i : comparable_) keyOrder_.emplace_back((groups_[2 * i] << 32) | groups_[2 * i + 1], i);
  std::sort(keyOrder_.begin(), keyOrder_.end());
  frontLastFirst_.clear();
  frontLastSecond_.clear();
  for (const auto& [key, i] : keyOrder_) {
    const std::int64_t a = groups_[2 * i];
    const std::int64_t b = groups_[2 * i + 1];
    std::size_t lo = 0;
    std::size_t hi = frontLastFirst_.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const bool dominated =
          frontLastSecond_[mid] < b || (frontLastSecond_[mid] == b && frontLastFirst_[mid] < a);
      if (dominated) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == frontLastFirst_.size()) {
      frontLastFirst_.push_back(a);
      frontLastSecond_.push_back(b);
    } else {
      frontLastFirst_[lo] = a;
      frontLastSecond_[lo] = b;
    }
    ranks_[i] = static_cast<std::int32_t>(lo);
  }
}

void ParetoRanker::orderFront(std::size_t begin, std::size_t end) {
  const std::size_t s = end - begin;
  if (s == 0) return;
  // A stable sort is a sort by (key, place in the current order).
  auto reorder = [&] {
    sortBuffer_.assign(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                       order_.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t j = 0; j < s; ++j) order_[begin + j] = sortBuffer_[keyOrder_[j].second];
  };
  for (std::size_t k = 0; k < k_; ++k) {
    keyOrder_.clear();
    for (std::size_t j = 0; j < s; ++j) {
      keyOrder_.emplace_back(keys_[order_[begin + j] * k_ + k], static_cast<std::uint32_t>(j));
    }
    std::sort(keyOrder_.begin(), keyOrder_.end());
    reorder();
    addObjectiveCrowding(
        s, [&](std::size_t j) { return values_[order_[begin + j] * k_ + k]; },
        [&](std::size_t j, double d) { crowding_[order_[begin + j]] += d; });
  }
  keyOrder_.clear();
  for (std::size_t j = 0; j < s; ++j) {
    keyOrder_.emplace_back(vesperline::totalOrderKey(crowding_[order_[begin + j]]), static_cast<std::uint32_t>(j));
  }
  std::sort(keyOrder_.begin(), keyOrder_.end(), [](const auto& x, const auto& y) {
    return x.first > y.first || (x.first == y.first && x.second < y.second);
  });
  reorder();
}

}  // namespace geneloom

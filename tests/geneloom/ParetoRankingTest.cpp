#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geneloom/ParetoRanking.h"
#include "geneloom/Population.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"

// Ranking computed directly must agree with fronts grown one member at a time, bit for
// bit: ranks, crowding distances and the order of the members, ties included.

namespace geneloom {
namespace {

using Members = Population::Members;
using Dominance = Individual::Dominance;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double maxFinite = std::numeric_limits<double>::max();
const double nan = std::nan("");

// The total order of doubles, written out here rather than taken from the library.
bool lessTotal(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  if (a != b) return a < b;
  return std::signbit(a) && !std::signbit(b);  // -0.0 before 0.0
}

// Crowding distance of a front, step by step as the procedure states it.
void referenceCrowding(Members& front) {
  for (const auto& m : front) m->crowdingDistance = 0.0;
  if (front.empty()) return;
  const std::size_t objectives = front.front()->fitness.size();
  const std::size_t s = front.size();
  for (std::size_t k = 0; k < objectives; ++k) {
    std::stable_sort(front.begin(), front.end(),
                     [k](const auto& a, const auto& b) { return lessTotal(a->fitness.at(k), b->fitness.at(k)); });
    double range = front.back()->fitness.at(k) - front.front()->fitness.at(k);
    if (range == 0.0) range = 1.0;
    front.front()->crowdingDistance += maxFinite;
    front.back()->crowdingDistance += maxFinite;
    for (std::size_t i = 1; i + 1 < s; ++i) {
      front[i]->crowdingDistance += (front[i + 1]->fitness.at(k) - front[i - 1]->fitness.at(k)) / range;
    }
  }
}

// Non-dominated sorting one front at a time, each front grown by admitting and evicting
// members, exactly as the procedure states it.
void referenceSortParetoRank(Members& individuals) {
  for (const auto& x : individuals) x->paretoRank = -1;
  Members sorted;
  std::size_t remaining = individuals.size();
  std::int32_t r = 0;
  while (remaining >= 1) {
    Members front;
    for (const auto& x : individuals) {
      if (x->paretoRank != -1) continue;
      x->paretoRank = r;
      front.push_back(x);
      for (std::size_t j = 0; j < front.size();) {
        const auto m = front[j];
        if (m == x) {
          ++j;
          continue;
        }
        const Dominance d = x->checkConstrainedDominance(*m);
        if (d == Dominance::DOMINATING) {
          m->paretoRank = -1;
          front.erase(front.begin() + static_cast<std::ptrdiff_t>(j));
          continue;
        }
        if (d == Dominance::DOMINATED) {
          x->paretoRank = -1;
          front.erase(std::find(front.begin(), front.end(), x));
          break;
        }
        ++j;
      }
    }
    if (front.empty()) break;
    referenceCrowding(front);
    std::stable_sort(front.begin(), front.end(),
                     [](const auto& a, const auto& b) { return lessTotal(b->crowdingDistance, a->crowdingDistance); });
    sorted.insert(sorted.end(), front.begin(), front.end());
    std::erase_if(individuals, [&](const auto& x) { return std::find(front.begin(), front.end(), x) != front.end(); });
    remaining -= front.size();
    ++r;
  }
  individuals.insert(individuals.end(), sorted.begin(), sorted.end());
}

// One member of a generated population; `sameAs` >= 0 makes the entry that very member
// again (a member listed twice).
struct MemberSpec {
  std::vector<double> fitness;
  double constraintError = 0.0;
  int sameAs = -1;
};

// What a ranking leaves: each entry's member (by spec index), rank and distance bits.
struct Outcome {
  std::optional<std::string> failure;
  std::vector<int> order;
  std::vector<std::int32_t> ranks;
  std::vector<std::uint64_t> crowding;
  bool operator==(const Outcome&) const = default;
};

Members build(const std::vector<MemberSpec>& specs) {
  Members out;
  for (const auto& spec : specs) {
    if (spec.sameAs >= 0) {
      out.push_back(out[static_cast<std::size_t>(spec.sameAs)]);
      continue;
    }
    auto x = std::make_shared<Individual>(static_cast<int>(spec.fitness.size()));
    x->fitness = spec.fitness;
    x->constraintError = spec.constraintError;
    x->crowdingDistance = 123.0;  // stale values from an earlier ranking
    x->paretoRank = 7;
    out.push_back(x);
  }
  return out;
}

Outcome outcomeOf(const Members& original, const Members& after, const std::optional<std::string>& failure) {
  Outcome o;
  o.failure = failure;
  std::map<const Individual*, int> index;
  for (std::size_t i = 0; i < original.size(); ++i) index.emplace(original[i].get(), static_cast<int>(i));
  for (const auto& x : after) o.order.push_back(index.at(x.get()));
  for (const auto& x : original) {
    o.ranks.push_back(x->paretoRank);
    o.crowding.push_back(std::bit_cast<std::uint64_t>(x->crowdingDistance));
  }
  return o;
}

Outcome viaPopulation(const std::vector<MemberSpec>& specs) {
  const Members members = build(specs);
  auto pop = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
  // A member listed twice can only come in through setIndividual.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    pop->addIndividual(specs[i].sameAs >= 0 ? std::make_shared<Individual>(0) : members[i]);
  }
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].sameAs >= 0) pop->setIndividual(static_cast<int>(i), members[i]);
  }
  std::optional<std::string> failure;
  try {
    pop->sortParetoRank();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  return outcomeOf(members, pop->members(), failure);
}

Outcome viaReference(const std::vector<MemberSpec>& specs) {
  const Members members = build(specs);
  Members list = members;
  std::optional<std::string> failure;
  try {
    referenceSortParetoRank(list);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  return outcomeOf(members, list, failure);
}

// Random populations built to reach every corner: coarse grids (ties and duplicates),
// values within and around the dominance tolerance of each other, NaN, infinities, the
// largest doubles, signed zeros, violations (distinct, equal, negative, NaN), members
// listed twice, one to three objectives and now and then mixed objective counts.
class PopulationGenerator {
 public:
  explicit PopulationGenerator(std::int64_t seed) : rng_(seed) {}

  std::vector<MemberSpec> next() {
    static constexpr int sizes[] = {0, 1, 2, 3, 4, 5, 7, 10, 16, 25, 40, 64, 150, 300};
    const int n = sizes[static_cast<std::size_t>(rng_.nextInt(static_cast<int>(std::size(sizes))))];
    const int objectivesRoll = rng_.nextInt(20);
    const std::size_t objectives = objectivesRoll < 14 ? 2 : objectivesRoll < 17 ? 1 : objectivesRoll < 19 ? 3 : 0;
    const bool mixed = rng_.nextInt(25) == 0;
    const int style = rng_.nextInt(5);
    const int grid = 1 + rng_.nextInt(12);
    const double specials = rng_.nextInt(3) == 0 ? 0.03 : 0.0;
    const double infeasibleShare = rng_.nextInt(3) == 0 ? 0.3 : 0.0;
    const double duplicates = rng_.nextInt(6) == 0 ? 0.05 : 0.0;

    std::vector<MemberSpec> specs;
    for (int i = 0; i < n; ++i) {
      MemberSpec spec;
      if (i > 0 && rng_.nextDouble() < duplicates) {
        spec.sameAs = rng_.nextInt(i);
        while (specs[static_cast<std::size_t>(spec.sameAs)].sameAs >= 0) {
          spec.sameAs = specs[static_cast<std::size_t>(spec.sameAs)].sameAs;
        }
        specs.push_back(spec);
        continue;
      }
      const std::size_t count = mixed ? static_cast<std::size_t>(rng_.nextInt(3)) + 1 : objectives;
      for (std::size_t k = 0; k < count; ++k) spec.fitness.push_back(value(style, grid, specials));
      if (rng_.nextDouble() < infeasibleShare) spec.constraintError = violation();
      if (rng_.nextInt(10) == 0) spec.constraintError = -rng_.nextDouble();  // feasible too
      specs.push_back(spec);
    }
    return specs;
  }

 private:
  double value(int style, int grid, double specials) {
    if (rng_.nextDouble() < specials) {
      static const double special[] = {nan, inf, -inf, maxFinite, -maxFinite, 0.0, -0.0, 1e300, 4e6, 1e-300};
      return special[static_cast<std::size_t>(rng_.nextInt(static_cast<int>(std::size(special))))];
    }
    const double base = static_cast<double>(rng_.nextInt(grid)) / grid;
    switch (style) {
      case 0:  // a coarse grid: ties everywhere
        return base;
      case 1: {  // a grid with offsets in and around the tolerance
        static const double offsets[] = {0.0, 1e-11, 3e-11, 5e-11, 9e-11, 1e-10, 1.1e-10, 1.5e-10, 2e-10, 3e-10, 1e-9};
        return base + offsets[static_cast<std::size_t>(rng_.nextInt(static_cast<int>(std::size(offsets))))];
      }
      case 2:  // distinct values
        return rng_.nextDouble();
      case 3:  // tiny steps below the tolerance only: groups that never chain
        return base + 1e-12 * rng_.nextInt(5);
      default:  // objectives like the schedule optimiser's: negated sums of shares
        return -(rng_.nextDouble() * 0.5 + static_cast<double>(rng_.nextInt(4)) * 0.125);
    }
  }

  double violation() {
    switch (rng_.nextInt(8)) {
      case 0:
        return nan;
      case 1:
      case 2:
        return 0.25 * (1 + rng_.nextInt(3));  // equal violations happen
      default:
        return rng_.nextDouble() + 1e-3;
    }
  }

  dicewell::MersenneTwisterFast rng_;
};

TEST(ParetoRanking, AgreesWithFrontsGrownOneAtATimeOnRandomPopulations) {
  PopulationGenerator generator(20240917);
  int direct = 0;
  int declined = 0;
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    const auto specs = generator.next();
    const Outcome expected = viaReference(specs);
    const Outcome got = viaPopulation(specs);
    ASSERT_EQ(got, expected) << "round " << round << ", " << specs.size() << " members";

    Members members = build(specs);
    bool repeated = false;
    for (const auto& spec : specs) repeated = repeated || spec.sameAs >= 0;
    if (repeated) continue;
    ParetoRanker ranker;
    if (ranker.rank(members)) {
      ++direct;
    } else {
      ++declined;
    }
    if (expected.failure) ++failures;
  }
  // Both ways of ranking were exercised, and so were the failures of mixed objectives.
  EXPECT_GT(direct, 1000);
  EXPECT_GT(declined, 300);
  EXPECT_GT(failures, 10);
}

TEST(ParetoRanking, ComputesDirectlyOnlyWhereDominanceIsAStrictPartialOrder) {
  struct Case {
    const char* what;
    std::vector<MemberSpec> specs;
    bool direct;
  };
  auto feasible = [](std::vector<std::vector<double>> points) {
    std::vector<MemberSpec> out;
    for (auto& p : points) out.push_back({std::move(p), 0.0, -1});
    return out;
  };
  const Case cases[] = {
      {"exact ties and duplicates", feasible({{1, 2}, {1, 2}, {2, 1}, {1, 1}, {2, 2}}), true},
      {"values within the tolerance of each other", feasible({{1, 2}, {1 + 5e-11, 2 - 5e-11}, {3, 0}}), true},
      {"a NaN objective", feasible({{nan, 2}, {1, 1}, {0, 0}}), true},
      {"signed zeros", feasible({{0.0, 1}, {-0.0, 1}, {1, 0}}), true},
      {"one objective", feasible({{3}, {1}, {1}, {nan}, {2}}), true},
      {"no objectives", feasible({{}, {}}), true},
      {"distinct violations", {{{1, 1}, 0.5, -1}, {{2, 2}, 0.25, -1}, {{3, 3}, 0.0, -1}}, true},
      {"values chained within the tolerance", feasible({{0, 1}, {6e-11, 0.5}, {1.2e-10, 0}}), false},
      {"an infinite objective", feasible({{inf, 1}, {1, 2}}), false},
      {"objectives where the tolerance is lost", feasible({{maxFinite, 1}, {1, 2}}), false},
      {"equal violations", {{{1, 1}, 0.5, -1}, {{2, 2}, 0.5, -1}}, false},
      {"a NaN violation", {{{1, 1}, nan, -1}, {{2, 2}, 0.0, -1}}, false},
      {"three objectives", feasible({{1, 2, 3}, {3, 2, 1}}), false},
      {"mixed objective counts", feasible({{1, 2}, {1}}), false},
  };
  for (const auto& c : cases) {
    Members members = build(c.specs);
    ParetoRanker ranker;
    EXPECT_EQ(ranker.rank(members), c.direct) << c.what;
    EXPECT_EQ(viaPopulation(c.specs), viaReference(c.specs)) << c.what;
  }
  // A member listed twice is left to the fronts grown one at a time.
  Members twice = build(feasible({{1, 2}, {2, 1}}));
  twice.push_back(twice.front());
  ParetoRanker ranker;
  EXPECT_FALSE(ranker.rank(twice));
}

}  // namespace
}  // namespace geneloom

/*
 * Checks Pareto ranking, crowding distance, elite selection, membership, cloning and evaluation on
 * small populations whose results can be worked out by hand. The helpers turn rows of fitness
 * values into members already marked as evaluated, so ranking needs no evaluator. Elite processing
 * merges the members with the elites on hand, ranks the merged list and leaves its best in both
 * places. Ranking reorders the population, so an index may name another member afterwards, and
 * tests that follow one member keep its pointer from before the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "geneloom/Evaluation.h"
#include "geneloom/GeneloomTesting.h"
#include "geneloom/Population.h"

namespace geneloom {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// Each end of a front gains this much per objective. Two such additions overflow to infinity,
// which is why two-objective ends are expected at inf and the ends of a one-objective pair at
// maxFinite.
constexpr double maxFinite = std::numeric_limits<double>::max();

// Marked as evaluated, so an evaluation pass skips the member unless it is forced or the test
// clears the flag.
std::shared_ptr<Individual> member(std::vector<double> fitness) {
  auto x = std::make_shared<Individual>(static_cast<int>(fitness.size()));
  // The move comes after the size has been read for the constructor, since a moved-from vector no
  // longer has a dependable size.
  x->fitness = std::move(fitness);
  x->evaluated = true;
  return x;
}

// Row i becomes individual i until something sorts the population. Equal rows stay separate
// members, because each gets an object of its own.
std::shared_ptr<MultiObjectivePopulation> populationOf(const std::vector<std::vector<double>>& fitness) {
  auto pop = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
  for (const auto& f : fitness) pop->addIndividual(member(f));
  return pop;
}

std::vector<std::vector<double>> fitnessInOrder(const Population& pop) {
  std::vector<std::vector<double>> out;
  for (const auto& x : pop.members()) out.push_back(x->fitness);
  return out;
}

TEST(ParetoRanking, RanksFrontsAndOrdersThemByCrowding) {
  auto pop = populationOf({{3, 3}, {1, 3}, {2, 2}, {3, 1}});
  pop->sortParetoRank();
  std::vector<int> ranks;
  for (const auto& x : pop->members()) ranks.push_back(x->paretoRank);
  EXPECT_EQ(ranks, (std::vector<int>{0, 0, 0, 1}));
  // Front 0 comes first, its ends (crowding +infinity) before its middle member; the ends
  // keep the order of the last objective's sort.
  EXPECT_EQ(fitnessInOrder(*pop), (std::vector<std::vector<double>>{{3, 1}, {1, 3}, {2, 2}, {3, 3}}));
  EXPECT_EQ(pop->individual(0)->crowdingDistance, inf);
  EXPECT_EQ(pop->individual(1)->crowdingDistance, inf);
  // Both objectives span 1 to 3 in front 0, so the middle member [2,2] gets (3 - 1) / 2 from each,
  // 2.0 in all.
  EXPECT_EQ(pop->individual(2)->crowdingDistance, 2.0);
  EXPECT_EQ(pop->individual(3)->crowdingDistance, inf);  // a front of one
}

TEST(ParetoRanking, DominatedMembersWaitForLaterFronts) {
  // [4,4] is admitted first and evicted by [2,2], which is evicted by [1,1]; [3,3] is
  // turned away. Fronts: {[1,1]}, {[2,2]}, {[3,3]}, {[4,4]}.
  auto pop = populationOf({{4, 4}, {2, 2}, {3, 3}, {1, 1}});
  pop->sortParetoRank();
  EXPECT_EQ(fitnessInOrder(*pop), (std::vector<std::vector<double>>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  // Each front holds a single member here, so position and rank coincide.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pop->individual(i)->paretoRank, i);
}

TEST(ParetoRanking, MutuallyNonDominatedMembersShareFrontZero) {
  // The two [1,4] rows tie in both objectives, so neither dominates the other and both stay in
  // front 0.
  auto pop = populationOf({{0, 5}, {1, 4}, {2, 3}, {3, 2}, {1, 4}});
  pop->sortParetoRank();
  for (const auto& x : pop->members()) EXPECT_EQ(x->paretoRank, 0);
  for (const auto& x : pop->members()) EXPECT_FALSE(std::isnan(x->crowdingDistance));
}

TEST(ParetoRanking, FeasibleMembersRankBeforeInfeasibleOnes) {
  auto pop = populationOf({{0, 0}, {5, 5}});
  // On objectives alone [0,0] would dominate [5,5]. The positive constraint error makes it
  // infeasible, and that outweighs its better fitness.
  pop->individual(0)->constraintError = 1.0;
  pop->sortParetoRank();
  EXPECT_EQ(pop->individual(0)->fitness, (std::vector<double>{5, 5}));
  EXPECT_EQ(pop->individual(1)->paretoRank, 1);
}

TEST(CrowdingDistance, Table) {
  struct Case {
    std::vector<std::vector<double>> front;
    std::vector<double> distances;  // in the order the front is left (sorted by the last objective)
  };
  // In the last row both objectives range over 4, so [1,3] gets (3 - 0) / 4 + (4 - 1) / 4 = 1.5,
  // and [3,1] likewise. These quotients are exact in binary, so the distances can be compared
  // without a tolerance.
  const Case cases[] = {
      {{{0, 2}, {1, 1}, {2, 0}}, {inf, 2.0, inf}},
      {{{5, 5}}, {inf}},                           // one member receives both additions
      {{{1, 2}, {2, 1}}, {inf, inf}},              // two members, two objectives
      {{{7}, {3}}, {maxFinite, maxFinite}},        // one objective: each end once
      {{{1, 4}, {1, 4}, {1, 4}}, {inf, 0.0, inf}}, // a zero range counts as 1.0
      {{{0, 4}, {1, 3}, {3, 1}, {4, 0}}, {inf, 1.5, 1.5, inf}},
  };
  for (const auto& c : cases) {
    Population::Members front;
    for (const auto& f : c.front) front.push_back(member(f));
    MultiObjectivePopulation::assignCrowdingDistance(front);
    std::vector<double> got;
    for (const auto& x : front) got.push_back(x->crowdingDistance);
    EXPECT_EQ(got, c.distances) << ::testing::PrintToString(c.front);
  }
}

TEST(ProcessElites, FirstGenerationKeepsEveryMemberAsAnEliteInItsRankedPlace) {
  testing::LogCapture capture;
  auto pop = populationOf({{1, 3}, {2, 2}, {3, 1}, {3, 3}});
  pop->maxPopulationSize = 4;
  pop->maxNumberOfElites = 4;
  // A copy of the pointer list, taken before ranking reorders the population, to show later that
  // the elites are these same objects and not clones.
  const auto before = pop->members();
  pop->processElites();
  ASSERT_EQ(pop->populationSize(), 4);
  ASSERT_EQ(pop->elites().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const auto& elite = pop->elites()[static_cast<std::size_t>(i)];
    const auto& x = pop->individual(i);
    EXPECT_EQ(x, elite);  // the elite itself, at its rank: breeding copies parents, never changes them
    EXPECT_EQ(x->population.lock(), pop);
    EXPECT_NE(std::find(before.begin(), before.end(), elite), before.end());  // the ranked members themselves
  }
  // [3,3] is dominated by [2,2], so it falls into front 1 and takes the last place.
  EXPECT_EQ(pop->elites()[3]->fitness, (std::vector<double>{3, 3}));
  // The rfind call tests for a prefix. A size complaint starts with the population's class name
  // instead and would fail here.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.rfind("Individual ", 0), 0u) << line;
}

TEST(ProcessElites, MergedGenerationKeepsTheBestHalf) {
  testing::LogCapture capture(LogLevel::INFO);
  auto pop = populationOf({{1, 9}, {9, 1}, {5, 5}, {6, 6}});
  pop->maxPopulationSize = 4;
  pop->maxNumberOfElites = 4;
  pop->processElites();
  // Four children arrive; two of them improve on the elites.
  pop->clearElites();
  // The elites must take their pointers before the loop below empties the population, or the
  // parents would be missing from the merge.
  for (const auto& x : pop->members()) pop->addElite(x);
  // Removing index 0 shifts the rest down, so four calls clear all four members.
  for (int i = 0; i < 4; ++i) pop->removeIndividual(0);
  for (const auto& f : std::vector<std::vector<double>>{{4, 4}, {8, 8}, {7, 7}, {3, 3}}) pop->addIndividual(member(f));
  pop->processElites();
  // Of the eight merged members, [9,1], [1,9] and [3,3] form front 0, with the two ends ahead.
  // [4,4] is alone in front 1 and fills the fourth place, which pushes out the former elites [5,5]
  // and [6,6].
  EXPECT_EQ(fitnessInOrder(*pop), (std::vector<std::vector<double>>{{9, 1}, {1, 9}, {3, 3}, {4, 4}}));
  EXPECT_EQ(pop->elites().size(), 4u);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ProcessElites, MergesEachEliteOnceInEliteOrder) {
  // Equal objectives: one front whose order is the merged list's, but for its two ends
  // (the first and last of the list), which lead with infinite distance.
  auto pop = populationOf({{1, 1}, {1, 1}});
  const auto a = pop->individual(0);
  const auto b = pop->individual(1);
  const auto c = member({1, 1});
  const auto d = member({1, 1});
  const auto e = member({1, 1});
  pop->addElites({c, a, d, c, e});  // a is a member already, c is listed twice
  pop->maxPopulationSize = 5;
  pop->maxNumberOfElites = 5;
  pop->processElites();
  // The merged list is a, b, c, d, e. With a zero range b, c and d get distance 0 and keep their
  // order behind a and e.
  EXPECT_EQ(pop->elites(), (Population::Members{a, e, b, c, d}));
}

TEST(ProcessElites, ReportsSizeAnomaliesWithoutStopping) {
  testing::LogCapture capture;
  auto pop = populationOf({{1, 2}, {2, 1}});
  pop->maxPopulationSize = 3;
  pop->maxNumberOfElites = 3;
  pop->processElites();  // fewer members than elites: every member becomes an elite
  EXPECT_EQ(pop->populationSize(), 2);
  EXPECT_EQ(pop->elites().size(), 2u);
  std::vector<std::string> own;
  for (const auto& line : capture.lines()) {
    // Lines about single individuals are captured too, so only the population's own messages are
    // compared.
    if (line.rfind("MultiObjectivePopulation", 0) == 0) own.push_back(line);
  }
  EXPECT_EQ(own, (std::vector<std::string>{"MultiObjectivePopulation DEBUG Pop size is 2 in processElites.",
                                           "MultiObjectivePopulation ERROR Num elites 2 is wrong",
                                           "MultiObjectivePopulation ERROR Population size 2 is wrong"}));

  testing::LogCapture empty;
  auto none = populationOf({});
  // With nothing to rank, processing ends after one debug line and reports no wrong sizes.
  none->processElites();
  EXPECT_EQ(empty.lines(),
            std::vector<std::string>{
                "MultiObjectivePopulation DEBUG Population is empty after sorting by Pareto rank in processElites."});
}

TEST(Population, MembershipIsByIdentity) {
  auto pop = populationOf({});
  auto a = member({1, 1});
  pop->addIndividual(a);
  pop->addIndividual(a);
  pop->addIndividual(0, a);
  EXPECT_EQ(pop->populationSize(), 1);
  // Inserting at 0 moves a to index 1. The earlier insertion of a itself at 0 was ignored because
  // it was already a member.
  pop->addIndividual(0, a->clone());  // an equal copy is another individual
  EXPECT_EQ(pop->populationSize(), 2);
  EXPECT_EQ(pop->individual(1), a);
  // Removal ignores an index outside the list, whereas reading, replacing or inserting at one
  // throws.
  pop->removeIndividual(-1);
  pop->removeIndividual(2);
  EXPECT_EQ(pop->populationSize(), 2);
  EXPECT_THROW(pop->setIndividual(2, a->clone()), std::out_of_range);
  EXPECT_THROW(pop->individual(-1), std::out_of_range);
  EXPECT_THROW(pop->addIndividual(3, a->clone()), std::out_of_range);

  pop->addElite(a);
  pop->addElite(a);
  EXPECT_EQ(pop->elites().size(), 1u);
  pop->addElites({a, a});
  // One elite from the addElite calls plus two from the unchecked list makes three.
  EXPECT_EQ(pop->elites().size(), 3u);  // no duplicate check here
}

TEST(Population, CloneCopiesSettingsAndClonesMembersButNotElites) {
  auto pop = populationOf({{1, 2}, {2, 1}});
  pop->maxPopulationSize = 2;
  pop->maxNumberOfElites = 2;
  pop->elitist = true;
  pop->forceEvaluation = true;
  pop->numberEvaluated = 2;
  pop->addElite(pop->individual(0));
  const auto copy = pop->clone();
  EXPECT_TRUE(copy->elites().empty());
  EXPECT_EQ(copy->prototype, pop->prototype);
  EXPECT_EQ(copy->maxPopulationSize, 2);
  EXPECT_EQ(copy->maxNumberOfElites, 2);
  EXPECT_TRUE(copy->elitist);
  EXPECT_TRUE(copy->forceEvaluation);
  EXPECT_EQ(copy->numberEvaluated, 2);
  ASSERT_EQ(copy->populationSize(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(copy->individual(i), pop->individual(i));
    EXPECT_NE(copy->individual(i)->myId, pop->individual(i)->myId);
    EXPECT_EQ(copy->individual(i)->fitness, pop->individual(i)->fitness);
    // A cloned member must refer back to the copy, not to the population it was cloned from.
    EXPECT_EQ(copy->individual(i)->population.lock(), copy);
  }
}

// Counts the calls and leaves the evaluated flag alone, so a flag found set afterwards was set by
// the population. It writes fitness[0], so a member needs at least one objective.
struct CountingEvaluator final : Evaluator {
  int fitnessCalls = 0;
  int constraintCalls = 0;
  void evaluateFitness(Individual& x) override {
    ++fitnessCalls;
    x.fitness[0] = 1.0;
  }
  void evaluateConstraints(Individual&) override { ++constraintCalls; }
};

TEST(Population, StandaloneEvaluateTakesOnlyPendingMembers) {
  auto pop = populationOf({{5, 5}, {6, 6}, {7, 7}});
  pop->individual(1)->evaluated = false;
  pop->individual(2)->success = true;  // already evaluated, still makes the population done
  CountingEvaluator evaluator;
  pop->evaluate(evaluator);
  EXPECT_EQ(evaluator.fitnessCalls, 1);
  EXPECT_EQ(evaluator.constraintCalls, 1);
  // Counts the members evaluated in this pass; the two that were already evaluated are left out.
  EXPECT_EQ(pop->numberEvaluated, 1);
  EXPECT_TRUE(pop->done);
  EXPECT_TRUE(pop->individual(1)->evaluated);

  pop->individual(2)->success = false;
  pop->forceEvaluation = true;
  pop->standaloneEvaluate(evaluator);
  EXPECT_EQ(evaluator.fitnessCalls, 4);
  // The count starts afresh with each pass: forcing takes all three members, giving 3 here, while
  // the evaluator's own total goes from 1 to 4. The done flag is likewise worked out anew and
  // drops once no member reports success.
  EXPECT_EQ(pop->numberEvaluated, 3);
  EXPECT_FALSE(pop->done);
}

}  // namespace
}  // namespace geneloom

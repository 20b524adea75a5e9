/*
 * Checks how a parent population is bred into a child population, by selection, crossover and
 * mutation, down to the order of the random draws. Scripted generators feed chosen numbers and
 * write each draw to one shared log, so small cases can be traced by hand. Larger cases use seeded
 * Mersenne Twisters and compare two ways of breeding, which must agree in children, flags and the
 * state the streams are left in. Ranks and crowding distances must be in place before a tournament
 * runs: parents sets them itself, while users of drawnParents call sortParetoRank.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "geneloom/Breeding.h"
#include "geneloom/GeneloomTesting.h"
#include "geneloom/Population.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"

namespace geneloom {
namespace {

using testing::ScriptedRng;

// One generator per operator plus one for the gene, all writing to the same log, so that the order
// of draws across streams can be compared and not just the order within one.
struct Streams {
  // Must stay the first member: the initialisers below pass it on, and members are initialised in
  // the order they are declared.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<ScriptedRng> selection = std::make_shared<ScriptedRng>("sel", log);
  std::shared_ptr<ScriptedRng> crossover = std::make_shared<ScriptedRng>("xo", log);
  std::shared_ptr<ScriptedRng> mutation = std::make_shared<ScriptedRng>("mut", log);
  std::shared_ptr<ScriptedRng> gene = std::make_shared<ScriptedRng>("gene", log);
};

// Parents k = 0..n-1 with loci {k / 10, k / 10 + 0.05}, all rank 0, crowding distance
// n - k (so in a tournament the lower index wins when picked first).
std::shared_ptr<MultiObjectivePopulation> parents(int n, const std::shared_ptr<Gene>& gene) {
  // The parents share this one list object. That matters to drawAhead, which refuses a population
  // whose genomes use different lists.
  auto genes = std::make_shared<const LinearGenome::GeneList>(2, gene);
  auto pop = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
  for (int k = 0; k < n; ++k) {
    auto x = std::make_shared<Individual>(2);
    x->genome = std::make_shared<LinearGenome>(genes, std::vector<Allele::D>{{k / 10.0}, {k / 10.0 + 0.05}});
    // One objective rises as the other falls, so no parent dominates another, which fits the
    // common rank 0.
    x->fitness = {static_cast<double>(k), static_cast<double>(-k)};
    // Starts out true so that a child whose flag was reset can be told from an untouched clone.
    x->evaluated = true;
    x->paretoRank = 0;
    x->crowdingDistance = n - k;
    x->probMutation = 0.5;
    pop->addIndividual(x);
  }
  return pop;
}

// Reads two loci, which suits the genomes from parents; the 57-locus genomes are read through
// values() instead.
std::vector<double> loci(const Individual& x) {
  return {x.linearGenome().decodeDouble(0), x.linearGenome().decodeDouble(1)};
}

// n parents of 57 loci over `gene`, values and objectives drawn from a generator seeded
// with `seed`, crossover probability 0.7 and parent k's mutation probability probMutation(k).
std::shared_ptr<MultiObjectivePopulation> drawnParents(int n, const std::shared_ptr<Gene>& gene, std::int64_t seed,
                                                       double (*probMutation)(int)) {
  auto genes = std::make_shared<const LinearGenome::GeneList>(57, gene);
  auto pop = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
  // A generator of its own, so filling the population takes nothing from the streams under test,
  // and the same seed gives both runs of a comparison the same parents.
  dicewell::MersenneTwisterFast fill(seed);
  for (int k = 0; k < n; ++k) {
    std::vector<Allele::D> values;
    // Each parent takes 59 draws in a fixed order, 57 values and then two objectives.
    for (int i = 0; i < 57; ++i) values.push_back({fill.nextDouble()});
    auto x = std::make_shared<Individual>(2);
    x->genome = std::make_shared<LinearGenome>(genes, std::move(values));
    x->fitness = {fill.nextDouble(), fill.nextDouble()};
    // Rank and crowding distance are left alone here; they follow from the objectives once
    // sortParetoRank is called.
    x->evaluated = true;
    x->probRecombination = 0.7;
    x->probMutation = probMutation(k);
    pop->addIndividual(x);
  }
  return pop;
}

TEST(Breeding, DrawOrderForAPopulationOfFive) {
  Streams s;
  // Values stay within 0 and 1 and a mutation adds 0.1 times a gaussian. The gaussians come from
  // the gene's own stream, apart from the draws that decide whether a locus mutates.
  auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.1, s.gene);
  auto parentPop = parents(5, gene);
  parentPop->individual(1)->probRecombination = 0.5;
  // Starts as a copy of the parents, which gives it the five places that breeding then overwrites.
  auto childPop = parentPop->clone();

  // Pair 0: picks 0, 0 (same individual: drawn again), 3 -> parent 0; 4, 2 -> parent 2.
  //         Crossed (gate 0.2); locus 0 swaps (0.3), locus 1 keeps (0.7).
  //         Child 1 mutates locus 0 (0.4); child 2 nothing.
  // Pair 1: picks 1, 3 -> parent 1; 2, 1 -> parent 1. Gate 0.99 > 0.5: not crossed.
  //         Child 1 mutates both loci (0.5 is not above 0.5); child 2 nothing.
  // Pair 2: picks 3, 4 -> parent 3; 0, 1 -> parent 0. Crossed (gate 0.0); locus 0 keeps
  //         (0.5 is not below 0.5), locus 1 swaps (0.1). Only child 1 is mutated (nothing).
  s.selection->ints = {0, 0, 3, 4, 2, 1, 3, 2, 1, 3, 4, 0, 1};
  // Seven values for three pairs: a crossed pair takes a gate and one draw per locus, an uncrossed
  // pair the gate alone, hence 3 + 1 + 3.
  s.crossover->doubles = {0.2, 0.3, 0.7, 0.99, 0.0, 0.5, 0.1};
  // Ten values: two loci for each of five children. The sixth child, which has no place in a
  // population of five, takes none.
  s.mutation->doubles = {0.4, 0.9, 0.6, 0.6, 0.5, 0.5, 0.7, 0.8, 0.95, 0.95};
  // One gaussian per mutated locus; the 20.0 is large enough to push a value past the upper bound.
  s.gene->gaussians = {1.0, -1.0, 20.0};

  SimpleGenerationalBreeder breeder(std::make_shared<MultiObjectiveTournament>(s.selection),
                                    std::make_shared<UniformCrossover>(s.crossover),
                                    std::make_shared<GaussianMutator>(s.mutation));
  breeder.breedNextGeneration(*parentPop, childPop.get());

  // Selection for pair 0 has five entries and not four, because picking the same individual twice
  // costs another draw. Each gaussian follows directly on the mutation draw that called for it.
  const std::vector<std::string> expected = {
      // pair 0
      "sel:int(5)", "sel:int(5)", "sel:int(5)", "sel:int(5)", "sel:int(5)",
      "xo:double", "xo:double", "xo:double",
      "mut:double", "gene:gaussian", "mut:double",
      "mut:double", "mut:double",
      // pair 1
      "sel:int(5)", "sel:int(5)", "sel:int(5)", "sel:int(5)",
      "xo:double",
      "mut:double", "gene:gaussian", "mut:double", "gene:gaussian",
      "mut:double", "mut:double",
      // pair 2: the second child is neither mutated nor placed
      "sel:int(5)", "sel:int(5)", "sel:int(5)", "sel:int(5)",
      "xo:double", "xo:double", "xo:double",
      "mut:double", "mut:double"};
  EXPECT_EQ(*s.log, expected);

  ASSERT_EQ(childPop->populationSize(), 5);
  // The sums are written as the breeder forms them, since vectors of doubles are compared without
  // tolerance. Locus 0 came from parent 2 by the swap (0.2) and then moved by 0.1 * 1.0; locus 1
  // is still parent 0's 0.05.
  EXPECT_EQ(loci(*childPop->individual(0)), (std::vector<double>{0.2 + 0.1 * 1.0, 0.05}));
  // The other half of the same swap: parent 0's locus 0 next to parent 2's locus 1.
  EXPECT_EQ(loci(*childPop->individual(1)), (std::vector<double>{0.0, 0.2 + 0.05}));
  // Locus 1 would be 0.15 + 0.1 * 20 = 2.15 and is held at the gene's maximum of 1.0.
  EXPECT_EQ(loci(*childPop->individual(2)), (std::vector<double>{0.1 + 0.1 * -1.0, 1.0}));  // locus 1 clamped
  EXPECT_EQ(loci(*childPop->individual(3)), (std::vector<double>{0.1, 0.1 + 0.05}));
  // Parent 3 kept its locus 0 and took locus 1 from parent 0. Its sibling from the same cross is
  // discarded.
  EXPECT_EQ(loci(*childPop->individual(4)), (std::vector<double>{0.3, 0.05}));
  // Crossed or mutated children need evaluation; an untouched clone keeps its parent's.
  const std::vector<bool> evaluated = {false, false, false, true, false};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(childPop->individual(i)->evaluated, evaluated[static_cast<std::size_t>(i)]) << i;
  // Child 3 is an untouched clone of parent 1, so its flag is only right if parent 1's objectives
  // came along with it.
  EXPECT_EQ(childPop->individual(3)->fitness, (std::vector<double>{1.0, -1.0}));
  // The back link must name the new population and not the one the clone was taken from.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(childPop->individual(i)->population.lock(), childPop);
  // The parents are untouched.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(loci(*parentPop->individual(k)), (std::vector<double>{k / 10.0, k / 10.0 + 0.05}));
}

TEST(Breeding, EmptyParentsDrawNothing) {
  Streams s;
  auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.1, s.gene);
  auto parentPop = parents(0, gene);
  auto childPop = parentPop->clone();
  SimpleGenerationalBreeder breeder(std::make_shared<MultiObjectiveTournament>(s.selection),
                                    std::make_shared<UniformCrossover>(s.crossover),
                                    std::make_shared<GaussianMutator>(s.mutation));
  breeder.breedNextGeneration(*parentPop, childPop.get());
  breeder.breedNextGeneration(*parents(3, gene), nullptr);  // no child population: nothing
  // The shared log covers both calls above: neither an empty parent population nor a null child
  // population may use up a random number.
  EXPECT_TRUE(s.log->empty());
}

TEST(Breeding, MissingComponentFailsBeforeAnyChildIsPlaced) {
  Streams s;
  auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.1, s.gene);
  auto parentPop = parents(2, gene);
  auto childPop = parentPop->clone();
  // Holds the member pointers, so the comparison below notices a replaced child even if its values
  // were equal.
  const auto before = childPop->members();
  testing::LogCapture capture;
  // The recombinator is null while the other two are set, so one missing operator has to be enough
  // to stop the breeding.
  SimpleGenerationalBreeder breeder(std::make_shared<MultiObjectiveTournament>(s.selection), nullptr,
                                    std::make_shared<GaussianMutator>(s.mutation));
  EXPECT_THROW(breeder.breedNextGeneration(*parentPop, childPop.get()), std::logic_error);
  EXPECT_EQ(childPop->members(), before);
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"SimpleGenerationalBreeder ERROR Selector, Recombinator, or Mutator not set"});

  SimpleGenerationalBreeder complete(std::make_shared<MultiObjectiveTournament>(s.selection),
                                     std::make_shared<UniformCrossover>(s.crossover),
                                     std::make_shared<GaussianMutator>(s.mutation));
  // One place for the children of two parents: the sizes are compared up front, so this throws
  // before a number is drawn and the log stays empty across both failures.
  auto small = parents(1, gene);
  EXPECT_THROW(complete.breedNextGeneration(*parentPop, small.get()), std::out_of_range);
  EXPECT_TRUE(s.log->empty());
}

TEST(Tournament, RankThenCrowdingAndTiesGoToTheSecondPick) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto rng = std::make_shared<ScriptedRng>("sel", log);
  MultiObjectiveTournament tournament(rng);
  auto pop = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
  auto a = std::make_shared<Individual>(2);
  auto b = std::make_shared<Individual>(2);
  pop->addIndividual(a);
  pop->addIndividual(b);

  // Ranks and distances for the two contestants; firstWins says whether a, the first pick, is
  // expected.
  struct Case {
    int rankA;
    double crowdingA;
    int rankB;
    double crowdingB;
    bool firstWins;
  };
  const Case cases[] = {
      {0, 1.0, 0, 1.0, false},                                        // full tie: second pick
      {0, 0.0, 1, std::numeric_limits<double>::infinity(), true},     // rank before crowding
      {1, 5.0, 0, 0.0, false},
      {2, 3.0, 2, 2.0, true},                                         // strictly larger crowding
  };
  for (const auto& c : cases) {
    a->paretoRank = c.rankA;
    a->crowdingDistance = c.crowdingA;
    b->paretoRank = c.rankB;
    b->crowdingDistance = c.crowdingB;
    // Picks a and then b, so a tie that goes to the second pick returns b.
    rng->ints = {0, 1};
    EXPECT_EQ(tournament.select(*pop), c.firstWins ? a : b) << c.rankA << " " << c.crowdingA;
  }

  auto single = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
  // With one member the second pick can never differ from the first, so redrawing until it does
  // would not end. A single draw must settle it.
  single->addIndividual(a);
  // The cases above share this log, so it is emptied to leave just the draw of the single-member
  // tournament.
  log->clear();
  rng->ints = {0};
  EXPECT_EQ(tournament.select(*single), a);
  EXPECT_EQ(*log, std::vector<std::string>{"sel:int(1)"});
}

TEST(Crossover, GateIsAlwaysDrawnAndZeroProbabilityGivesClones) {
  Streams s;
  auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.1, s.gene);
  auto pop = parents(2, gene);
  auto& p1 = *pop->individual(0);
  auto& p2 = *pop->individual(1);
  // Set on the second parent alone. The gate is drawn all the same, which keeps the stream's
  // position independent of the probability, and no locus draws follow.
  p2.probRecombination = 0.0;
  UniformCrossover crossover(s.crossover);
  s.crossover->doubles = {0.25};
  const Offspring o = crossover.recombine(p1, p2);
  EXPECT_EQ(*s.log, std::vector<std::string>{"xo:double"});
  EXPECT_EQ(loci(*o.child1), loci(p1));
  EXPECT_EQ(loci(*o.child2), loci(p2));
  // An uncrossed child carries the same genome as its parent, so the parent's evaluation still
  // holds; the clone nevertheless gets an id of its own.
  EXPECT_TRUE(o.child1->evaluated);
  EXPECT_NE(o.child1->myId, p1.myId);

  // A genome no larger than minGenotypeSize is not crossed either.
  p2.probRecombination = 1.0;
  // The genome has exactly two loci, which tests the boundary: equal to the minimum still means no
  // crossover, although probability 1 and a gate of 0.0 would otherwise allow it.
  crossover.minGenotypeSize = 2;
  s.crossover->doubles = {0.0};
  const Offspring small = crossover.recombine(p1, p2);
  EXPECT_EQ(loci(*small.child1), loci(p1));
  EXPECT_TRUE(small.child1->evaluated);
}

TEST(Mutation, ProbabilityZeroDrawsNothingAndOneStepsEveryLocus) {
  Streams s;
  testing::LogCapture capture;
  auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.1, s.gene);
  auto pop = parents(1, gene);
  auto& x = *pop->individual(0);
  GaussianMutator mutator(s.mutation);
  // With probability 0 the mutator returns before drawing, so the individual stays evaluated. This
  // differs from crossover, whose gate is drawn even at zero.
  x.probMutation = 0.0;
  mutator.mutate(x);
  EXPECT_TRUE(s.log->empty());
  EXPECT_TRUE(x.evaluated);

  x.probMutation = 1.0;
  // Probability 1 does not skip the draws: each locus takes its number, and even 0.99 leads to a
  // step.
  s.mutation->doubles = {0.99, 0.0};
  s.gene->gaussians = {1.0, 2.0};
  mutator.mutate(x);
  EXPECT_EQ(*s.log, (std::vector<std::string>{"mut:double", "gene:gaussian", "mut:double", "gene:gaussian"}));
  // Locus 0 goes from 0.0 to 0.1 and locus 1 from 0.05 to 0.25.
  EXPECT_EQ(loci(x), (std::vector<double>{0.0 + 0.1 * 1.0, 0.05 + 0.1 * 2.0}));
  EXPECT_FALSE(x.evaluated);
  // One line for two mutate calls: the call with probability 0 leaves before it logs.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"GaussianMutator DEBUG Ga Ind Genotype Size: 2"});
}

// Breeds with the generators themselves and again with the same generators behind the
// interface: the library walks loci faster for its own generator, and that path must make
// the same draws and the same children. The gene draws from the mutator's own stream, so
// any reordering of the two would show.
TEST(Breeding, OwnGeneratorAndInterfaceGiveTheSameChildren) {
  // nextDraws holds the value each stream would give next, which exposes a surplus or missing draw
  // that happened not to alter a child.
  struct Outcome {
    std::vector<std::vector<double>> children;
    std::vector<bool> evaluated;
    std::vector<std::uint32_t> nextDraws;
  };
  auto breed = [](bool forwarded) {
    auto selection = std::make_shared<dicewell::MersenneTwisterFast>(31);
    auto crossover = std::make_shared<dicewell::MersenneTwisterFast>(32);
    auto mutation = std::make_shared<dicewell::MersenneTwisterFast>(33);
    // Hands out the generator itself or a forwarding wrapper around it. The concrete pointers stay
    // with the caller, so the streams can be read directly at the end in both cases.
    auto via = [forwarded](const std::shared_ptr<dicewell::MersenneTwisterFast>& rng)
        -> std::shared_ptr<dicewell::RandomNumberGenerator> {
      if (forwarded) return std::make_shared<testing::ForwardingRng>(rng);
      return rng;
    };
    auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.2, via(mutation));
    // Parents 0, 3 and 6 get probability 0 and the others 0.1 * k, up to 0.8 for parent 8, so
    // children that draw nothing are mixed with children that draw for each locus.
    auto pop = drawnParents(9, gene, 34, [](int k) { return k % 3 == 0 ? 0.0 : 0.1 * k; });
    pop->sortParetoRank();
    auto children = pop->clone();
    SimpleGenerationalBreeder breeder(std::make_shared<MultiObjectiveTournament>(via(selection)),
                                      std::make_shared<UniformCrossover>(via(crossover)),
                                      std::make_shared<GaussianMutator>(via(mutation)));
    // Breeds three times from the same parents into the same places. The children compared are the
    // last ones, and they depend on where the first two rounds left the streams.
    for (int generation = 0; generation < 3; ++generation) breeder.breedNextGeneration(*pop, children.get());
    Outcome out;
    for (const auto& x : children->members()) {
      std::vector<double> loci;
      for (const auto& v : x->linearGenome().values()) loci.push_back(v.v);
      out.children.push_back(loci);
      out.evaluated.push_back(x->evaluated);
    }
    out.nextDraws = {selection->nextTemperedInt(), crossover->nextTemperedInt(), mutation->nextTemperedInt()};
    return out;
  };
  const Outcome own = breed(false);
  const Outcome forwarded = breed(true);
  // Exact equality of doubles is intended: both runs do the same arithmetic on the same draws, so
  // a tolerance would just hide a difference.
  EXPECT_EQ(own.children, forwarded.children);
  EXPECT_EQ(own.evaluated, forwarded.evaluated);
  EXPECT_EQ(own.nextDraws, forwarded.nextDraws);
}

// Draws made ahead (before the parents are ranked) and breeding afterwards give the very
// children, and leave the streams where, breeding in one go, they are left: with a
// stream per operator, and with one stream for every operator and the gene, where any
// change in the order of the draws would show. Ranks are set only after the draws.
TEST(Breeding, DrawsMadeAheadBreedTheSameChildren) {
  // Children of all three generations are gathered here, so a difference in an early one is not
  // overwritten by the next.
  struct Outcome {
    std::vector<std::vector<double>> children;
    std::vector<bool> evaluated;
    std::vector<std::vector<double>> fitness;
    std::vector<std::uint32_t> nextDraws;
  };
  auto breed = [](bool ahead, bool oneStream, int n) {
    std::vector<std::shared_ptr<dicewell::MersenneTwisterFast>> rngs;
    for (std::int64_t seed : {41, 42, 43, 44}) rngs.push_back(std::make_shared<dicewell::MersenneTwisterFast>(seed));
    if (oneStream) rngs.assign(4, rngs.front());
    auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.2, rngs[3]);
    // One mutation probability for the whole population: drawAhead declines when the probabilities
    // differ. At 0.08 over 57 loci a child changes about 4.6 loci on average.
    auto pop = drawnParents(n, gene, 45, [](int) { return 0.08; });
    auto children = pop->clone();
    SimpleGenerationalBreeder breeder(std::make_shared<MultiObjectiveTournament>(rngs[0]),
                                      std::make_shared<UniformCrossover>(rngs[1]),
                                      std::make_shared<GaussianMutator>(rngs[2]));
    Outcome out;
    for (int generation = 0; generation < 3; ++generation) {
      if (ahead) {
        // Called once per generation and before the ranking; a false here would mean that both
        // runs breed the ordinary way and the comparison proves nothing.
        EXPECT_TRUE(breeder.drawAhead(*pop, false));
      }
      // Both runs rank at this point. In the run that drew ahead the numbers are already taken, so
      // ranking can decide who wins but not which numbers are used.
      pop->sortParetoRank();
      breeder.breedNextGeneration(*pop, children.get());
      for (const auto& x : children->members()) {
        std::vector<double> loci;
        for (const auto& v : x->linearGenome().values()) loci.push_back(v.v);
        out.children.push_back(loci);
        out.evaluated.push_back(x->evaluated);
        // Objectives are compared too, because a clone keeps its parent's and would reveal that a
        // different parent had won.
        out.fitness.push_back(x->fitness);
      }
    }
    // With one stream this reads four successive values of the same generator, which serves the
    // comparison equally well.
    for (const auto& rng : rngs) out.nextDraws.push_back(rng->nextTemperedInt());
    return out;
  };
  for (const bool oneStream : {false, true}) {
    // An odd and an even size: with 9 the last pair places one child and its sibling takes no
    // mutation draws, with 10 both are placed.
    for (const int n : {9, 10}) {
      const Outcome once = breed(false, oneStream, n);
      const Outcome ahead = breed(true, oneStream, n);
      EXPECT_EQ(once.children, ahead.children) << oneStream << " " << n;
      EXPECT_EQ(once.evaluated, ahead.evaluated) << oneStream << " " << n;
      EXPECT_EQ(once.fitness, ahead.fitness) << oneStream << " " << n;
      EXPECT_EQ(once.nextDraws, ahead.nextDraws) << oneStream << " " << n;
    }
  }
}

// Where a draw would depend on which parents win, nothing is drawn ahead.
TEST(Breeding, NothingIsDrawnAheadWhenTheDrawsWouldDependOnTheWinners) {
  // The change is applied to a fresh population of five that could otherwise be drawn for in
  // advance.
  struct Case {
    const char* what;
    void (*change)(MultiObjectivePopulation& pop);
  };
  // The number of draws must be known without knowing the winners. A gate of 0.7, for example,
  // leads to locus draws for some parents and to none for a pair whose probability is 0.5, and the
  // next pair's draws would shift with it.
  const Case cases[] = {
      {"crossover probabilities differ", [](MultiObjectivePopulation& pop) { pop.individual(1)->probRecombination = 0.5; }},
      {"mutation probabilities differ", [](MultiObjectivePopulation& pop) { pop.individual(2)->probMutation = 0.1; }},
      {"a member listed twice", [](MultiObjectivePopulation& pop) { pop.setIndividual(1, pop.individual(0)); }},
      {"a genome missing values",
       [](MultiObjectivePopulation& pop) {
         const LinearGenome& full = pop.individual(0)->linearGenome();
         // One value for two genes: work on this genome stops with an exception partway, so the
         // count of draws would depend on whether parent 3 is selected.
         pop.individual(3)->genome = std::make_shared<LinearGenome>(full.genes(), std::vector<Allele::D>{{0.5}});
       }},
      {"an elite of another gene list",
       [](MultiObjectivePopulation& pop) {
         auto elite = std::make_shared<Individual>(2);
         // Equal to the mutation probability that parents sets, so the elite does not differ in
         // that respect.
         elite->probMutation = 0.5;
         elite->genome = std::make_shared<LinearGenome>(
             std::make_shared<const LinearGenome::GeneList>(pop.individual(0)->linearGenome().genes()->begin(),
                                                            pop.individual(0)->linearGenome().genes()->end()),
             std::vector<Allele::D>{{0.1}, {0.2}});
         pop.addElite(elite);
       }},
  };
  for (const auto& c : cases) {
    Streams s;
    auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.1, s.gene);
    auto pop = parents(5, gene);
    c.change(*pop);
    SimpleGenerationalBreeder breeder(std::make_shared<MultiObjectiveTournament>(s.selection),
                                      std::make_shared<UniformCrossover>(s.crossover),
                                      std::make_shared<GaussianMutator>(s.mutation));
    EXPECT_FALSE(breeder.drawAhead(*pop, true)) << c.what;
    // A refusal must leave the streams where they were, or the ordinary breeding that follows
    // would start from shifted numbers.
    EXPECT_TRUE(s.log->empty()) << c.what;
  }
}

// A genome holding fewer values than it has genes fails at the first missing locus, after
// the draws for the loci before it and that locus, on either path.
TEST(Breeding, AShortGenomeFailsAtItsFirstMissingLocus) {
  for (bool forwarded : {false, true}) {
    auto crossoverRng = std::make_shared<dicewell::MersenneTwisterFast>(8);
    auto mutationRng = std::make_shared<dicewell::MersenneTwisterFast>(9);
    std::shared_ptr<dicewell::RandomNumberGenerator> crossoverStream = crossoverRng;
    std::shared_ptr<dicewell::RandomNumberGenerator> mutationStream = mutationRng;
    // The wrapper hides the concrete type, which sends the operators down the general path; the
    // underlying generators remain at hand for the checks on their position.
    if (forwarded) {
      crossoverStream = std::make_shared<testing::ForwardingRng>(crossoverRng);
      mutationStream = std::make_shared<testing::ForwardingRng>(mutationRng);
    }
    // The gene has a generator of its own, so its gaussians do not disturb the count of draws on
    // the mutation stream.
    auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.1, std::make_shared<dicewell::MersenneTwisterFast>(10));
    auto genes = std::make_shared<const LinearGenome::GeneList>(6, gene);
    auto full = std::make_shared<Individual>(2);
    full->genome = std::make_shared<LinearGenome>(genes, std::vector<Allele::D>(6, Allele::D{0.5}));
    auto shortOne = std::make_shared<Individual>(2);
    // Four values for six genes: loci 0 to 3 are held and locus 4 is the first one missing.
    shortOne->genome = std::make_shared<LinearGenome>(genes, std::vector<Allele::D>(4, Allele::D{0.25}));
    // With probability 1 a step is due at each held locus, so the check on the values at the end
    // can demand that all four have moved.
    shortOne->probMutation = 1.0;

    UniformCrossover crossover(crossoverStream);
    EXPECT_THROW(crossover.recombine(*full, *shortOne), std::out_of_range) << forwarded;
    // A second generator with the same seed is advanced by the expected number of draws. If both
    // then give the same next value, the operator drew exactly that many: one gate and five loci,
    // as locus 4 is drawn for before its value is found missing.
    dicewell::MersenneTwisterFast crossoverExpected(8);
    for (int i = 0; i < 1 + 5; ++i) crossoverExpected.nextDouble();  // the gate, loci 0..4
    EXPECT_EQ(crossoverRng->nextTemperedInt(), crossoverExpected.nextTemperedInt()) << forwarded;

    GaussianMutator mutator(mutationStream);
    EXPECT_THROW(mutator.mutate(*shortOne), std::out_of_range) << forwarded;
    dicewell::MersenneTwisterFast mutationExpected(9);
    // Five draws and not six: mutation has no gate, so the count is loci 0 to 3 and the missing
    // locus 4.
    for (int i = 0; i < 5; ++i) mutationExpected.nextDouble();  // loci 0..4
    EXPECT_EQ(mutationRng->nextTemperedInt(), mutationExpected.nextTemperedInt()) << forwarded;
    EXPECT_FALSE(shortOne->evaluated);
    // The exception does not undo the work before it: the four values held have left 0.25, so a
    // caller that catches the exception has a partly mutated individual.
    for (const auto& v : shortOne->linearGenome().values()) EXPECT_NE(v.v, 0.25);  // the held loci stepped
  }
}

}  // namespace
}  // namespace geneloom

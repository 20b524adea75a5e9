/*
 * Checks how individuals are created, compared and cloned, and how their genomes store, share and
 * change values. Dominance is tested through tables of fitness pairs, first on objectives alone
 * and then with constraint violations put before them. The genome tests seed a second generator
 * alike to predict exact draws, and write to one of several copies to show that the others keep
 * their values. A scripted generator fixes the Gaussian steps of a gene, so clamping and the
 * number of draws can be checked exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "geneloom/GeneloomTesting.h"
#include "geneloom/Individual.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"

namespace geneloom {
namespace {

using Dominance = Individual::Dominance;

// Repeats one Gene pointer for every locus, so all loci draw from that gene's single generator. A
// null gene yields a list of nulls, which the constructor check relies on.
std::shared_ptr<const LinearGenome::GeneList> genesOf(std::shared_ptr<Gene> gene, int count) {
  return std::make_shared<const LinearGenome::GeneList>(static_cast<std::size_t>(count), std::move(gene));
}

// The objective count follows the vector's length, so an empty vector gives an individual with no
// objectives.
Individual withFitness(std::vector<double> fitness, double constraintError = 0.0) {
  Individual x(static_cast<int>(fitness.size()));
  x.fitness = std::move(fitness);
  x.constraintError = constraintError;
  return x;
}

TEST(Individual, StartsUnevaluatedWithTheLargestFiniteObjectives) {
  const Individual x(2);
  EXPECT_EQ(x.fitness, (std::vector<double>{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}));
  EXPECT_EQ(x.paretoRank, -1);
  EXPECT_FALSE(x.evaluated);
  EXPECT_FALSE(x.success);
  EXPECT_EQ(x.probRecombination, 1.0);
  EXPECT_EQ(x.probMutation, 0.0);
  EXPECT_EQ(x.crowdingDistance, 0.0);
  EXPECT_EQ(x.constraintError, 0.0);
  EXPECT_EQ(x.genome->size(), 0);
  // Individuals without a genome share one EmptyGenome object; its copy() returns that same
  // object, so comparing pointers is enough.
  EXPECT_EQ(x.genome, EmptyGenome::instance());
  EXPECT_EQ(EmptyGenome::instance()->copy(), EmptyGenome::instance());
  const Individual y(2);
  EXPECT_GT(y.myId, x.myId);
}

TEST(Individual, DominanceTable) {
  struct Case {
    std::vector<double> a;
    std::vector<double> b;
    Dominance expected;
  };
  // Smaller values are better. The rows bracket the tolerance: a gap of 5e-11 is ignored while
  // 2e-10 counts. In the NaN row the second objective is clearly better (1 against 2), yet the
  // result is INCOMPARABLE, so a NaN is not merely skipped.
  const Case cases[] = {
      {{1, 2}, {1, 3}, Dominance::DOMINATING},
      {{1, 3}, {2, 2}, Dominance::INCOMPARABLE},
      {{1, 2}, {1 + 1e-12, 2 - 1e-12}, Dominance::INCOMPARABLE},  // within the tolerance
      {{2, 2}, {1, 2}, Dominance::DOMINATED},
      {{1, 2}, {1, 2}, Dominance::INCOMPARABLE},
      {{1, 2}, {1 + 2e-10, 2}, Dominance::DOMINATING},  // better by more than the tolerance
      {{1, 2}, {1 + 5e-11, 3}, Dominance::DOMINATING},  // worse only within the tolerance
      {{std::nan(""), 1}, {2, 2}, Dominance::INCOMPARABLE},
      {{}, {}, Dominance::INCOMPARABLE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withFitness(c.a).checkDominance(withFitness(c.b)), c.expected) << ::testing::PrintToString(c.a);
  }
}

TEST(Individual, ConstrainedDominanceTable) {
  struct Case {
    std::vector<double> a;
    double violationA;
    std::vector<double> b;
    double violationB;
    Dominance expected;
  };
  // Violations decide first and objectives only when both sides are feasible. A gap of 1e-12
  // settles a single objective but not two, because the tolerance applies only in the latter case.
  const Case cases[] = {
      {{9, 9}, 0.0, {1, 1}, 0.5, Dominance::DOMINATING},  // feasible beats infeasible
      {{1, 1}, 0.5, {9, 9}, 0.0, Dominance::DOMINATED},
      {{9, 9}, 0.5, {1, 1}, 0.7, Dominance::DOMINATING},  // the smaller violation wins
      {{1, 1}, 0.7, {9, 9}, 0.5, Dominance::DOMINATED},
      {{1, 2}, -1.0, {1, 3}, 0.0, Dominance::DOMINATING},  // -1 counts as feasible
      {{1.0}, 0.0, {1.0 + 1e-12}, 0.0, Dominance::DOMINATING},  // one objective: exact
      {{1.0 + 1e-12}, 0.0, {1.0}, 0.0, Dominance::DOMINATED},
      {{1.0}, 0.0, {1.0}, 0.0, Dominance::INCOMPARABLE},
      {{1.0, 1.0}, 0.0, {1.0 + 1e-12, 1.0 + 1e-12}, 0.0, Dominance::INCOMPARABLE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withFitness(c.a, c.violationA).checkConstrainedDominance(withFitness(c.b, c.violationB)), c.expected)
        << ::testing::PrintToString(c.a) << " " << c.violationA;
  }
}

TEST(Individual, CloneCopiesValuesButNotIdentity) {
  auto rng = std::make_shared<dicewell::MersenneTwisterFast>(1);
  auto genes = genesOf(std::make_shared<DoubleGene>(0.0, 1.0, 0.1, rng), 3);
  Individual x(2);
  x.genome = std::make_shared<LinearGenome>(genes, std::vector<Allele::D>{{0.1}, {0.2}, {0.3}});
  x.fitness = {1.0, 2.0};
  x.evaluated = true;
  x.paretoRank = 3;
  x.crowdingDistance = 4.5;
  x.probMutation = 0.25;

  // Capturing starts after x is built, so the clone's message is the only line expected. Its id
  // and lastId agree because the clone is the newest individual.
  testing::LogCapture capture;
  const auto c = x.clone();
  EXPECT_NE(c->myId, x.myId);
  EXPECT_EQ(c->fitness, x.fitness);
  EXPECT_TRUE(c->evaluated);
  EXPECT_EQ(c->paretoRank, 3);
  EXPECT_EQ(c->crowdingDistance, 4.5);
  EXPECT_EQ(c->probMutation, 0.25);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"Individual DEBUG Cloning, id, lastId " +
                                                      std::to_string(c->myId) + ", " + std::to_string(c->myId)});

  // Writing through the clone must leave x untouched: the allele values and the fitness are
  // separate, while the gene list stays the same object.
  c->linearGenome().setValueAt(1, Allele::D{0.9});
  c->fitness[0] = -1.0;
  EXPECT_EQ(x.linearGenome().decodeDouble(1), 0.2);
  EXPECT_EQ(x.fitness[0], 1.0);
  EXPECT_EQ(c->linearGenome().genes(), x.linearGenome().genes());  // one shared gene list
}

TEST(LinearGenome, InitializeDrawsOnePerLocusInOrder) {
  auto rng = std::make_shared<dicewell::MersenneTwisterFast>(42);
  LinearGenome genome(genesOf(std::make_shared<DoubleGene>(2.0, 4.0, 0.1, rng), 3));
  EXPECT_EQ(genome.size(), 3);
  // Before initialize() the genome has three loci but no values, so size() is 3, filledSize() is 0
  // and decoding throws.
  EXPECT_EQ(genome.filledSize(), 0);
  EXPECT_THROW(genome.decodeDouble(0), std::out_of_range);
  genome.initialize();
  // The same seed replays the same draws, so each locus must equal low + (high - low) * u exactly.
  // The first u is about 0.3745, which gives about 2.749. An extra or reordered draw would break
  // the match.
  dicewell::MersenneTwisterFast reference(42);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(genome.decodeDouble(i), 2.0 * reference.nextDouble() + 2.0) << i;
  EXPECT_THROW(genome.valueAt(3), std::out_of_range);
  EXPECT_THROW(genome.setValueAt(-1, Allele::D{0.0}), std::out_of_range);
  EXPECT_THROW(LinearGenome(nullptr), std::invalid_argument);
  EXPECT_THROW(LinearGenome(genesOf(nullptr, 2)), std::invalid_argument);
}

// Copies share their values until one is written; every way of writing leaves every
// other copy as it was, whichever of them writes and in whatever order.
TEST(LinearGenome, EveryWayOfWritingLeavesTheOtherCopiesAlone) {
  auto rng = std::make_shared<dicewell::MersenneTwisterFast>(3);
  const auto genes = genesOf(std::make_shared<DoubleGene>(0.0, 1.0, 0.1, rng), 3);
  using Write = void (*)(LinearGenome&);
  // Each write changes at least one value away from the start values, which the check on the
  // writer depends on.
  const Write writes[] = {
      [](LinearGenome& g) { g.setValueAt(0, Allele::D{9.0}); },
      [](LinearGenome& g) { g.mutableValues()[1] = Allele::D{9.0}; },
      [](LinearGenome& g) {
        for (auto& v : g.valuesToOverwrite()) v = Allele::D{9.0};
      },
      [](LinearGenome& g) { g.initialize(); },
  };
  auto valuesOf = [](const Genome& g) {
    std::vector<double> out;
    for (const auto& v : dynamic_cast<const LinearGenome&>(g).values()) out.push_back(v.v);
    return out;
  };
  const std::vector<double> start{0.1, 0.2, 0.3};
  for (const Write write : writes) {
    // The writer is in turn the source, its copy and the copy of that copy. The three are rebuilt
    // for each round, so each write starts from fully shared values.
    for (int writer = 0; writer < 3; ++writer) {
      auto source = std::make_shared<LinearGenome>(genes, std::vector<Allele::D>{{0.1}, {0.2}, {0.3}});
      std::vector<std::shared_ptr<Genome>> copies{source, source->copy()};
      copies.push_back(copies[1]->copy());  // a copy of a copy
      const auto w = static_cast<std::size_t>(writer);
      write(dynamic_cast<LinearGenome&>(*copies[w]));
      EXPECT_NE(valuesOf(*copies[w]), start) << writer;
      for (int other = 0; other < 3; ++other) {
        if (other != writer) {
          EXPECT_EQ(valuesOf(*copies[static_cast<std::size_t>(other)]), start) << writer << " " << other;
        }
      }
      // A genome that holds its values alone keeps them in place.
      auto& written = dynamic_cast<LinearGenome&>(*copies[w]);
      // The write above has already separated this genome from the others, so a second write has
      // nothing to copy. An unchanged data() pointer shows that no new storage was made.
      const Allele::D* before = written.values().data();
      written.setValueAt(2, Allele::D{7.0});
      EXPECT_EQ(written.values().data(), before);
    }
  }
}

TEST(DoubleGene, GaussianStepSticksToTheBoundItCrosses) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto rng = std::make_shared<testing::ScriptedRng>("gene", log);
  // Draws are taken from the front. With a deviation of 0.1, 0.98 + 0.5 = 1.48 is clamped to 1.0
  // and 0.02 - 0.5 = -0.48 to 0.0. The third gives 0.55 unclamped, and the NaN stays NaN but still
  // uses the fourth draw.
  rng->gaussians = {5.0, -5.0, 0.5, 1.0};
  DoubleGene gene(0.0, 1.0, 0.1, rng);
  EXPECT_EQ(gene.randomGaussian(Allele::D{0.98}).v, 1.0);
  EXPECT_EQ(gene.randomGaussian(Allele::D{0.02}).v, 0.0);
  EXPECT_EQ(gene.randomGaussian(Allele::D{0.5}).v, 0.5 + 0.1 * 0.5);
  EXPECT_TRUE(std::isnan(gene.randomGaussian(Allele::D{std::nan("")}).v));
  EXPECT_EQ(log->size(), 4u);  // one draw each, never a second one
}

TEST(Allele, EqualityHashAndText) {
  EXPECT_EQ(Allele::D{0.5}, Allele::D{0.5});
  EXPECT_EQ(Allele::D{std::nan("")}, Allele::D{-std::nan("")});
  // Plain double comparison would call these two equal, so allele equality has to tell the sign of
  // zero apart.
  EXPECT_NE(Allele::D{0.0}, Allele::D{-0.0});
  EXPECT_EQ(Allele::D{std::nan("")}.hash(), Allele::D{-std::nan("")}.hash());
  EXPECT_EQ(Allele::D{0.5}.text(), "D(v=0.5)");
  EXPECT_EQ(Allele::D{1.0}.text(), "D(v=1.0)");
}

TEST(Offspring, EqualityIsByIdentity) {
  auto a = std::make_shared<Individual>(2);
  auto b = std::make_shared<Individual>(2);
  const Offspring o{a, b};
  EXPECT_EQ(o, (Offspring{a, b}));
  // The clone of a holds the same default values as b, so only identity can make these two differ.
  EXPECT_NE(o, (Offspring{a, a->clone()}));
  EXPECT_EQ(o.hash(), (Offspring{a, b}).hash());
  EXPECT_EQ(o.text(), "Offspring(child1=Individual(myId=" + std::to_string(a->myId) + "), child2=Individual(myId=" +
                          std::to_string(b->myId) + "))");
}

}  // namespace
}  // namespace geneloom

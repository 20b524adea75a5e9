#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "geneloom/Individual.h"
#include "geneloom/dicewell/RandomNumberGenerator.h"

namespace geneloom {

class Population;

// Picks one member of a population.
class Selector {
 public:
  virtual ~Selector() = default;
  virtual std::shared_ptr<Individual> select(const Population& population) = 0;

 protected:
  Selector() = default;
  Selector(const Selector&) = default;
  Selector& operator=(const Selector&) = default;
};

// Makes two children from two parents. Parents are never changed: children are clones.
class Recombinator {
 public:
  virtual ~Recombinator() = default;
  virtual Offspring recombine(const Individual& parent1, const Individual& parent2) = 0;

 protected:
  Recombinator() = default;
  Recombinator(const Recombinator&) = default;
  Recombinator& operator=(const Recombinator&) = default;
};

// Changes an individual in place.
class Mutator {
 public:
  virtual ~Mutator() = default;
  virtual void mutate(Individual& individual) = 0;

 protected:
  Mutator() = default;
  Mutator(const Mutator&) = default;
  Mutator& operator=(const Mutator&) = default;
};

// Fills a child population from a parent population.
class Breeder {
 public:
  virtual ~Breeder() = default;
  // `childPop` absent: nothing happens.
  virtual void breedNextGeneration(const Population& parentPop, Population* childPop) = 0;

 protected:
  Breeder() = default;
  Breeder(const Breeder&) = default;
  Breeder& operator=(const Breeder&) = default;
};

// A tournament of two on (Pareto rank, crowding distance) as the members carry them from
// the last ranking. Draws: nextInt(n) for the first pick, then nextInt(n) again until
// the second pick is another individual (no second draw when n < 2).
class MultiObjectiveTournament final : public Selector {
 public:
  explicit MultiObjectiveTournament(std::shared_ptr<dicewell::RandomNumberGenerator> rng);
  // The lower rank wins; on equal ranks the first pick wins only with a strictly larger
  // crowding distance, so a full tie goes to the second pick.
  std::shared_ptr<Individual> select(const Population& population) override;

  // select's draws alone, for members that are distinct individuals (so another pick
  // is another index): the first and second pick's indices.
  void drawPicks(int n, std::int32_t& first, std::int32_t& second);
  // select's decision between two picks.
  static const std::shared_ptr<Individual>& winner(const std::shared_ptr<Individual>& first,
                                                   const std::shared_ptr<Individual>& second);

 private:
  std::shared_ptr<dicewell::RandomNumberGenerator> rng_;
};

// Crossover of linear genomes: clones both parents, then draws one nextDouble u (always,
// whatever the probability) and crosses when u <= the second parent's probRecombination
// and the first parent's genome has more than minGenotypeSize loci. Crossed children are
// marked unevaluated; the others keep their parent's fitness and evaluated flag.
class LinearCrossover : public Recombinator {
 public:
  Offspring recombine(const Individual& parent1, const Individual& parent2) override;

  std::int32_t minGenotypeSize = 0;

 protected:
  explicit LinearCrossover(std::shared_ptr<dicewell::RandomNumberGenerator> rng);

  // Writes the children's loci from the parents' (children start as copies).
  virtual void cross(const LinearGenome& dad, const LinearGenome& mom, LinearGenome& boy, LinearGenome& girl) = 0;

  dicewell::RandomNumberGenerator& rng() { return *rng_; }

 private:
  std::shared_ptr<dicewell::RandomNumberGenerator> rng_;
};

// One nextDouble per locus of `mom`: below 0.5 the children swap that locus (boy gets
// mom's value, girl dad's); otherwise each keeps its own parent's.
class UniformCrossover final : public LinearCrossover {
 public:
  explicit UniformCrossover(std::shared_ptr<dicewell::RandomNumberGenerator> rng);

  // recombine's draws alone, for parents whose genomes hold all `loci` values and whose
  // second parent has `probRecombination`: the gate, then, when crossed, one draw per
  // locus, written to `swaps` as 1 where the children swap. Returns whether they cross.
  bool drawSwaps(double probRecombination, int loci, std::span<std::uint8_t> swaps);
  // The crossing those draws make: boy[i] from mom where swaps[i], else from dad; girl
  // (when not empty) the other way round.
  static void crossBySwaps(std::span<const Allele::D> dad, std::span<const Allele::D> mom,
                           std::span<const std::uint8_t> swaps, std::span<Allele::D> boy, std::span<Allele::D> girl);

 protected:
  void cross(const LinearGenome& dad, const LinearGenome& mom, LinearGenome& boy, LinearGenome& girl) override;

 private:
  std::vector<double> draws_;  // one per locus, kept between calls
};

// With pm = the individual's probMutation > 0: one nextDouble per locus, in order; a
// locus with u <= pm is replaced by its gene's randomGaussian (drawn from the gene's own
// stream) and the individual becomes unevaluated. With pm <= 0 nothing is drawn.
class GaussianMutator final : public Mutator {
 public:
  explicit GaussianMutator(std::shared_ptr<dicewell::RandomNumberGenerator> rng);
  void mutate(Individual& individual) override;

  // mutate's draws alone, for a genome of `genes` (every one a DoubleGene) holding all
  // its values and an individual with probMutation `pm`: appends each stepping locus and
  // its gene's step.
  void drawSteps(double pm, const std::vector<std::shared_ptr<Gene>>& genes, std::vector<std::uint32_t>& loci,
                 std::vector<double>& steps);
  // The mutation those draws make (nothing when there are none).
  static void applySteps(Individual& individual, std::span<const std::uint32_t> loci, std::span<const double> steps);

 private:
  std::shared_ptr<dicewell::RandomNumberGenerator> rng_;
};

// Breeds n children from n parents, pair by pair in child order: two tournaments, one
// recombination, mutation of child 1 then child 2, the children placed at i and i + 1.
// For odd n one more pair fills the last place with its mutated first child; its second
// child is dropped unmutated. The child population must already hold n members.
//
// None of the draws depends on how the parents rank: which indices a tournament picks,
// whether a pair crosses and where, and which loci step by how much are known before the
// generation is evaluated; only the winners need the ranks. drawAhead makes them all,
// from the same streams in the same order, while the workers evaluate; breeding after
// the ranking then only assembles the children, into individuals the populations
// dropped rather than new ones. The children are the same either way.
class SimpleGenerationalBreeder final : public Breeder {
 public:
  SimpleGenerationalBreeder(std::shared_ptr<Selector> selector, std::shared_ptr<Recombinator> recombinator,
                            std::shared_ptr<Mutator> mutator);
  // Fails (std::logic_error, and an error line) when a component is missing and there
  // is a parent to breed from; nothing is placed then. Uses the draws made ahead, if
  // any (std::logic_error when the parents are not the ones they were made for).
  void breedNextGeneration(const Population& parentPop, Population* childPop) override;

  // Makes the next breeding's draws now, for parents that will be chosen from
  // `population` as it stands before this generation's evaluation: its members, merged
  // with its elites when `replacesElites` (as elite replacement of a multi-objective
  // population does). Draws nothing and returns false when the draws could depend on
  // the ranking: other operators than the tournament, uniform crossover and Gaussian
  // mutator, genomes other than complete linear ones over one list of DoubleGenes,
  // crossover or mutation probabilities that differ, or a member listed twice. A run
  // that ends before breeding leaves the draws made, and the streams advanced, unused.
  bool drawAhead(const Population& population, bool replacesElites);
  // Forgets draws made ahead and not used (a run that ended before breeding), so that the
  // next breeding draws for itself, and makes any children's genes still to be made.
  void discardDrawsAhead() {
    ahead_.ready = false;
    makePendingGenes();
  }
  // With `defer`, children bred from draws made ahead are settled (which individuals
  // they are, their ids, whether they need evaluating) on the calling thread, but their
  // crossed and mutated genes are left to be made child by child (makeChildGenes), so
  // that the thread evaluating a child makes its genes first, in the same round. The
  // genes are the same either way.
  void deferGenes(bool defer) { deferGenes_ = defer; }
  // Whether children of `children` still wait for their genes.
  bool genesPendingFor(const Population& children) const { return pendingFor_ == &children; }
  // Makes the genes of the child at `child` (its index in the child population) when
  // they are pending; nothing otherwise. Children may be made on different threads at
  // once, each by one thread, while the next breeding's draws are made.
  void makeChildGenes(std::size_t child) const;
  // Makes every pending child's genes on the calling thread.
  void makePendingGenes();
  // Says that every pending child's genes were made (by makeChildGenes), so none are
  // made again.
  void genesMade() { pendingFor_ = nullptr; }

 private:
  // One pair's genes to make: set on the calling thread, made on any.
  struct PairGenes {
    const Individual* dad = nullptr;
    const Individual* mom = nullptr;
    Individual* boy = nullptr;
    Individual* girl = nullptr;  // null for the last of an odd count
    std::size_t pair = 0;
    bool crossed = false;
  };

  struct Ahead {
    bool ready = false;
    int parents = 0;
    std::size_t loci = 0;
    std::shared_ptr<const std::vector<std::shared_ptr<Gene>>> genes;
    double probRecombination = 0.0;
    double probMutation = 0.0;
    std::vector<std::int32_t> picks;   // per pair: the two tournaments' first and second picks
    std::vector<std::uint8_t> crossed;  // per pair
    std::vector<std::uint8_t> swaps;    // per pair, one per locus, when crossed
    std::vector<std::uint32_t> stepEnds;  // per child: one past its last step
    std::vector<std::uint32_t> stepLoci;
    std::vector<double> steps;
  };

  // The child's steps in made_: [first, second) of its step lists.
  std::pair<std::size_t, std::size_t> stepsOf(std::size_t child) const;
  bool uniformCandidates(const Population& population, bool replacesElites, int& parents);
  void assembleFromDraws(const Population& parentPop, Population& childPop);
  std::shared_ptr<Individual> childOf(const Individual& parent, bool copyValues, Population& childPop) const;

  std::shared_ptr<Selector> selector_;
  std::shared_ptr<Recombinator> recombinator_;
  std::shared_ptr<Mutator> mutator_;
  // The operators as the library's own kinds, when they are (null otherwise).
  MultiObjectiveTournament* tournament_ = nullptr;
  UniformCrossover* crossover_ = nullptr;
  GaussianMutator* gaussian_ = nullptr;
  Ahead ahead_;
  // The draws of the children whose genes are still to be made, kept apart from ahead_,
  // which the next breeding's draws fill meanwhile.
  Ahead made_;
  std::vector<PairGenes> pairGenes_;
  bool deferGenes_ = false;
  const Population* pendingFor_ = nullptr;
  std::vector<const Individual*> memberAddresses_;
  std::vector<const Individual*> eliteAddresses_;
  const std::vector<std::shared_ptr<Gene>>* doubleGenesChecked_ = nullptr;
  std::shared_ptr<const std::vector<std::shared_ptr<Gene>>> doubleGenesHeld_;
};

}  // namespace geneloom

#pragma once

#include <cstdint>
#include <memory>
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

 private:
  std::shared_ptr<dicewell::RandomNumberGenerator> rng_;
};

// Breeds n children from n parents, pair by pair in child order: two tournaments, one
// recombination, mutation of child 1 then child 2, the children placed at i and i + 1.
// For odd n one more pair fills the last place with its mutated first child; its second
// child is dropped unmutated. The child population must already hold n members.
class SimpleGenerationalBreeder final : public Breeder {
 public:
  SimpleGenerationalBreeder(std::shared_ptr<Selector> selector, std::shared_ptr<Recombinator> recombinator,
                            std::shared_ptr<Mutator> mutator);
  // Fails (std::logic_error, and an error line) when a component is missing and there
  // is a parent to breed from; nothing is placed then.
  void breedNextGeneration(const Population& parentPop, Population* childPop) override;

 private:
  std::shared_ptr<Selector> selector_;
  std::shared_ptr<Recombinator> recombinator_;
  std::shared_ptr<Mutator> mutator_;
};

}  // namespace geneloom

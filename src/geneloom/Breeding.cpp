#include "geneloom/Breeding.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "geneloom/Log.h"
#include "geneloom/Population.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"

namespace geneloom {

namespace {

std::shared_ptr<dicewell::RandomNumberGenerator> required(std::shared_ptr<dicewell::RandomNumberGenerator> rng,
                                                          const char* owner) {
  if (!rng) throw std::invalid_argument(std::string(owner) + " needs a random number generator");
  return rng;
}

}  // namespace

MultiObjectiveTournament::MultiObjectiveTournament(std::shared_ptr<dicewell::RandomNumberGenerator> rng)
    : rng_(required(std::move(rng), "MultiObjectiveTournament")) {}

std::shared_ptr<Individual> MultiObjectiveTournament::select(const Population& population) {
  const int n = population.populationSize();
  const auto& a = population.individual(rng_->nextInt(n));
  const std::shared_ptr<Individual>* b = &a;
  if (n >= 2) {
    do {
      b = &population.individual(rng_->nextInt(n));
    } while (b->get() == a.get());
  }
  if (a->paretoRank < (*b)->paretoRank) return a;
  if ((*b)->paretoRank < a->paretoRank) return *b;
  if (a->crowdingDistance > (*b)->crowdingDistance) return a;
  return *b;
}

LinearCrossover::LinearCrossover(std::shared_ptr<dicewell::RandomNumberGenerator> rng)
    : rng_(required(std::move(rng), "LinearCrossover")) {}

Offspring LinearCrossover::recombine(const Individual& parent1, const Individual& parent2) {
  Offspring o{parent1.clone(), parent2.clone()};
  const double u = rng_->nextDouble();
  if (u <= parent2.probRecombination && parent1.genome->size() > minGenotypeSize) {
    cross(parent1.linearGenome(), parent2.linearGenome(), o.child1->linearGenome(), o.child2->linearGenome());
    o.child1->evaluated = false;
    o.child2->evaluated = false;
  }
  return o;
}

UniformCrossover::UniformCrossover(std::shared_ptr<dicewell::RandomNumberGenerator> rng)
    : LinearCrossover(std::move(rng)) {}

namespace {

// Calls `body` with the stream as its concrete generator when it is one, so that the
// per-locus draws inline; otherwise through the interface. The draws are the same.
template <typename Body>
void withStream(dicewell::RandomNumberGenerator& rng, Body&& body) {
  if (auto* mt = dynamic_cast<dicewell::MersenneTwisterFast*>(&rng)) {
    body(*mt);
  } else {
    body(rng);
  }
}

// out.size() draws of nextDouble, in order.
void nextDoubles(dicewell::MersenneTwisterFast& stream, std::span<double> out) { stream.nextDoubles(out); }
void nextDoubles(dicewell::RandomNumberGenerator& stream, std::span<double> out) {
  for (double& u : out) u = stream.nextDouble();
}

// nextDouble up to `limit` times, stopping right after a value at most `threshold`;
// the number of values drawn before that one (`limit` when none was).
std::size_t skipDoublesAbove(dicewell::MersenneTwisterFast& stream, double threshold, std::size_t limit) {
  return stream.skipDoublesAbove(threshold, limit);
}
std::size_t skipDoublesAbove(dicewell::RandomNumberGenerator& stream, double threshold, std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i) {
    if (stream.nextDouble() <= threshold) return i;
  }
  return limit;
}

std::size_t filled(const LinearGenome& genome) { return static_cast<std::size_t>(genome.filledSize()); }

}  // namespace

void UniformCrossover::cross(const LinearGenome& dad, const LinearGenome& mom, LinearGenome& boy,
                             LinearGenome& girl) {
  const int size = mom.size();
  // Loci every genome holds are crossed on the values directly; a locus past the end of
  // one of them then fails exactly as the locus accessors make it fail.
  const std::size_t direct = std::min({static_cast<std::size_t>(std::max(size, 0)), filled(dad), filled(mom),
                                       filled(boy), filled(girl)});
  // Nothing else draws from this stream meanwhile, so the loci's draws can be made first.
  draws_.resize(direct);
  withStream(rng(), [&](auto& stream) { nextDoubles(stream, draws_); });
  const std::span<const Allele::D> d = dad.values();
  const std::span<const Allele::D> m = mom.values();
  // Children whose every value is written below need not copy their parent's first.
  // Either way each child's values are its own from here on, never a parent's.
  const std::span<Allele::D> b = direct == filled(boy) ? boy.valuesToOverwrite() : boy.mutableValues();
  const std::span<Allele::D> g = direct == filled(girl) ? girl.valuesToOverwrite() : girl.mutableValues();
  for (std::size_t i = 0; i < direct; ++i) {
    // A coin flip per locus defeats branch prediction: select the bits by a mask.
    const std::uint64_t swap = 0u - static_cast<std::uint64_t>(draws_[i] < 0.5);
    const auto fromDad = std::bit_cast<std::uint64_t>(d[i].v);
    const auto fromMom = std::bit_cast<std::uint64_t>(m[i].v);
    b[i].v = std::bit_cast<double>((fromMom & swap) | (fromDad & ~swap));
    g[i].v = std::bit_cast<double>((fromDad & swap) | (fromMom & ~swap));
  }
  for (int i = static_cast<int>(direct); i < size; ++i) {
    const double u = rng().nextDouble();
    if (u < 0.5) {
      boy.setValueAt(i, mom.valueAt(i));
      girl.setValueAt(i, dad.valueAt(i));
    } else {
      boy.setValueAt(i, dad.valueAt(i));
      girl.setValueAt(i, mom.valueAt(i));
    }
  }
}

GaussianMutator::GaussianMutator(std::shared_ptr<dicewell::RandomNumberGenerator> rng)
    : rng_(required(std::move(rng), "GaussianMutator")) {}

void GaussianMutator::mutate(Individual& individual) {
  const double pm = individual.probMutation;
  if (!(pm > 0)) return;
  LinearGenome& genome = individual.linearGenome();
  const int size = genome.size();
  if (logEnabled(LogLevel::DEBUG)) {
    logLine(LogLevel::DEBUG, "GaussianMutator", "Ga Ind Genotype Size: " + std::to_string(size));
  }
  const std::size_t direct = std::min(static_cast<std::size_t>(std::max(size, 0)), filled(genome));
  withStream(*rng_, [&](auto& stream) {
    // Most loci keep their value: run through the draws to the next locus that steps.
    // Each step's own draws (from the gene's stream, which may be this one) come after
    // its locus's draw and before the next locus's, as when drawing one at a time.
    const LinearGenome::GeneList& genes = *genome.genes();
    std::span<Allele::D> values;  // taken at the first step, so an unchanged genome stays shared
    for (std::size_t i = skipDoublesAbove(stream, pm, direct); i < direct;
         i += 1 + skipDoublesAbove(stream, pm, direct - i - 1)) {
      individual.evaluated = false;
      if (values.empty()) values = genome.mutableValues();
      values[i] = genes[i]->randomGaussian(values[i]);
    }
  });
  for (int i = static_cast<int>(direct); i < size; ++i) {
    const double u = rng_->nextDouble();
    if (u <= pm) {
      individual.evaluated = false;
      genome.setValueAt(i, genome.geneAt(i).randomGaussian(genome.valueAt(i)));
    }
  }
}

SimpleGenerationalBreeder::SimpleGenerationalBreeder(std::shared_ptr<Selector> selector,
                                                     std::shared_ptr<Recombinator> recombinator,
                                                     std::shared_ptr<Mutator> mutator)
    : selector_(std::move(selector)), recombinator_(std::move(recombinator)), mutator_(std::move(mutator)) {}

void SimpleGenerationalBreeder::breedNextGeneration(const Population& parentPop, Population* childPop) {
  if (!childPop) return;
  const int n = parentPop.populationSize();
  if (!selector_ || !recombinator_ || !mutator_) {
    constexpr const char* message = "Selector, Recombinator, or Mutator not set";
    logLine(LogLevel::ERROR, "SimpleGenerationalBreeder", message);
    if (n > 0) throw std::logic_error(message);
    return;
  }
  // The child population must take every child; check before anything is drawn.
  if (childPop->populationSize() < n) {
    throw std::out_of_range("the child population holds " + std::to_string(childPop->populationSize()) +
                            " members, fewer than the " + std::to_string(n) + " parents");
  }
  int i = 0;
  for (; i < n - 1; i += 2) {
    auto p1 = selector_->select(parentPop);
    auto p2 = selector_->select(parentPop);
    Offspring o = recombinator_->recombine(*p1, *p2);
    mutator_->mutate(*o.child1);
    mutator_->mutate(*o.child2);
    childPop->setIndividual(i, std::move(o.child1));
    childPop->setIndividual(i + 1, std::move(o.child2));
  }
  if (n % 2 == 1) {
    auto p1 = selector_->select(parentPop);
    auto p2 = selector_->select(parentPop);
    Offspring o = recombinator_->recombine(*p1, *p2);
    mutator_->mutate(*o.child1);
    childPop->setIndividual(n - 1, std::move(o.child1));
  }
}

}  // namespace geneloom

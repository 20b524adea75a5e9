#include "geneloom/Breeding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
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
  return winner(a, *b);
}

void MultiObjectiveTournament::drawPicks(int n, std::int32_t& first, std::int32_t& second) {
  first = rng_->nextInt(n);
  second = first;
  if (n >= 2) {
    do {
      second = rng_->nextInt(n);
    } while (second == first);
  }
}

const std::shared_ptr<Individual>& MultiObjectiveTournament::winner(const std::shared_ptr<Individual>& a,
                                                                    const std::shared_ptr<Individual>& b) {
  if (a->paretoRank < b->paretoRank) return a;
  if (b->paretoRank < a->paretoRank) return b;
  if (a->crowdingDistance > b->crowdingDistance) return a;
  return b;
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

namespace {

// One locus of a uniform crossover: the mother's value to the boy and the father's to the
// girl when `swap`, else the other way round. A coin flip per locus defeats branch
// prediction, so the bits are selected by a mask.
inline void crossLocus(bool swap, Allele::D dad, Allele::D mom, Allele::D& boy, Allele::D* girl) {
  const std::uint64_t mask = 0u - static_cast<std::uint64_t>(swap);
  const auto fromDad = std::bit_cast<std::uint64_t>(dad.v);
  const auto fromMom = std::bit_cast<std::uint64_t>(mom.v);
  boy.v = std::bit_cast<double>((fromMom & mask) | (fromDad & ~mask));
  if (girl) girl->v = std::bit_cast<double>((fromDad & mask) | (fromMom & ~mask));
}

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
  for (std::size_t i = 0; i < direct; ++i) crossLocus(draws_[i] < 0.5, d[i], m[i], b[i], &g[i]);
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

bool UniformCrossover::drawSwaps(double probRecombination, int loci, std::span<std::uint8_t> swaps) {
  const double u = rng().nextDouble();
  if (!(u <= probRecombination && loci > minGenotypeSize)) return false;
  draws_.resize(static_cast<std::size_t>(loci));
  withStream(rng(), [&](auto& stream) { nextDoubles(stream, draws_); });
  for (std::size_t i = 0; i < draws_.size(); ++i) swaps[i] = draws_[i] < 0.5 ? 1 : 0;
  return true;
}

void UniformCrossover::crossBySwaps(std::span<const Allele::D> dad, std::span<const Allele::D> mom,
                                    std::span<const std::uint8_t> swaps, std::span<Allele::D> boy,
                                    std::span<Allele::D> girl) {
  for (std::size_t i = 0; i < swaps.size(); ++i) {
    crossLocus(swaps[i] != 0, dad[i], mom[i], boy[i], girl.empty() ? nullptr : &girl[i]);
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

void GaussianMutator::drawSteps(double pm, const std::vector<std::shared_ptr<Gene>>& genes,
                                std::vector<std::uint32_t>& loci, std::vector<double>& steps) {
  if (!(pm > 0)) return;
  if (logEnabled(LogLevel::DEBUG)) {
    logLine(LogLevel::DEBUG, "GaussianMutator", "Ga Ind Genotype Size: " + std::to_string(genes.size()));
  }
  const std::size_t size = genes.size();
  withStream(*rng_, [&](auto& stream) {
    // mutate's walk, each step's draw from its gene's stream in the same place.
    for (std::size_t i = skipDoublesAbove(stream, pm, size); i < size;
         i += 1 + skipDoublesAbove(stream, pm, size - i - 1)) {
      loci.push_back(static_cast<std::uint32_t>(i));
      steps.push_back(static_cast<DoubleGene&>(*genes[i]).nextStep());
    }
  });
}

void GaussianMutator::applySteps(Individual& individual, std::span<const std::uint32_t> loci,
                                 std::span<const double> steps) {
  if (loci.empty()) return;
  individual.evaluated = false;
  LinearGenome& genome = individual.linearGenome();
  const LinearGenome::GeneList& genes = *genome.genes();
  const std::span<Allele::D> values = genome.mutableValues();
  for (std::size_t k = 0; k < loci.size(); ++k) {
    const std::uint32_t i = loci[k];
    values[i] = static_cast<const DoubleGene&>(*genes[i]).stepped(values[i], steps[k]);
  }
}

SimpleGenerationalBreeder::SimpleGenerationalBreeder(std::shared_ptr<Selector> selector,
                                                     std::shared_ptr<Recombinator> recombinator,
                                                     std::shared_ptr<Mutator> mutator)
    : selector_(std::move(selector)),
      recombinator_(std::move(recombinator)),
      mutator_(std::move(mutator)),
      tournament_(dynamic_cast<MultiObjectiveTournament*>(selector_.get())),
      crossover_(dynamic_cast<UniformCrossover*>(recombinator_.get())),
      gaussian_(dynamic_cast<GaussianMutator*>(mutator_.get())) {}

namespace {

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

const LinearGenome* completeLinearGenome(const Individual& x) {
  const auto* genome = dynamic_cast<const LinearGenome*>(x.genome.get());
  return genome && genome->filledSize() == genome->size() ? genome : nullptr;
}

}  // namespace

bool SimpleGenerationalBreeder::uniformCandidates(const Population& population, bool replacesElites, int& parents) {
  if (!tournament_ || !crossover_ || !gaussian_) return false;
  if (replacesElites && !dynamic_cast<const MultiObjectivePopulation*>(&population)) return false;
  const Individual* first = nullptr;
  const auto sameKind = [&](const Individual& x) {
    const LinearGenome* genome = completeLinearGenome(x);
    if (!genome) return false;
    if (!first) {
      first = &x;
      ahead_.genes = genome->genes();
      ahead_.probRecombination = x.probRecombination;
      ahead_.probMutation = x.probMutation;
      return true;
    }
    return genome->genes() == ahead_.genes && sameBits(x.probRecombination, ahead_.probRecombination) &&
           sameBits(x.probMutation, ahead_.probMutation);
  };
  memberAddresses_.clear();
  for (const auto& x : population.members()) {
    if (!sameKind(*x)) return false;
    memberAddresses_.push_back(x.get());
  }
  eliteAddresses_.clear();
  if (replacesElites) {
    for (const auto& x : population.elites()) {
      if (!sameKind(*x)) return false;
      eliteAddresses_.push_back(x.get());
    }
  }
  if (!first) return false;
  // A tournament draws again until its second pick is another individual: with distinct
  // members, another index.
  std::sort(memberAddresses_.begin(), memberAddresses_.end(), std::less<const Individual*>());
  if (std::adjacent_find(memberAddresses_.begin(), memberAddresses_.end()) != memberAddresses_.end()) return false;
  std::size_t merged = memberAddresses_.size();
  if (replacesElites) {
    // Elite replacement appends each elite that is not a member once, then keeps
    // maxPopulationSize of them.
    std::sort(eliteAddresses_.begin(), eliteAddresses_.end(), std::less<const Individual*>());
    const auto end = std::unique(eliteAddresses_.begin(), eliteAddresses_.end());
    merged += static_cast<std::size_t>(std::count_if(eliteAddresses_.begin(), end, [&](const Individual* e) {
      return !std::binary_search(memberAddresses_.begin(), memberAddresses_.end(), e, std::less<const Individual*>());
    }));
    merged = std::min(merged, static_cast<std::size_t>(std::max(population.maxPopulationSize, 0)));
  }
  if (merged == 0) return false;
  parents = static_cast<int>(merged);
  if (ahead_.genes.get() != doubleGenesChecked_) {
    for (const auto& gene : *ahead_.genes) {
      if (!dynamic_cast<const DoubleGene*>(gene.get())) return false;
    }
    doubleGenesHeld_ = ahead_.genes;
    doubleGenesChecked_ = ahead_.genes.get();
  }
  return true;
}

bool SimpleGenerationalBreeder::drawAhead(const Population& population, bool replacesElites) {
  ahead_.ready = false;
  int parents = 0;
  if (!uniformCandidates(population, replacesElites, parents)) return false;
  const auto n = static_cast<std::size_t>(parents);
  const std::size_t pairs = (n + 1) / 2;
  const std::size_t loci = ahead_.genes->size();
  ahead_.parents = parents;
  ahead_.loci = loci;
  ahead_.picks.resize(4 * pairs);
  ahead_.crossed.resize(pairs);
  ahead_.swaps.resize(pairs * loci);
  ahead_.stepEnds.resize(n);
  ahead_.stepLoci.clear();
  ahead_.steps.clear();
  // Room for far more steps than a generation ever draws, so that the lists stop growing
  // after the first generation.
  const double pm = std::clamp(ahead_.probMutation, 0.0, 1.0);
  const double expected = static_cast<double>(n * loci) * pm;
  const auto room = std::min(static_cast<std::size_t>(expected + 10.0 * std::sqrt(expected) + 64.0), n * loci);
  ahead_.stepLoci.reserve(room);
  ahead_.steps.reserve(room);

  const std::vector<std::shared_ptr<Gene>>& genes = *ahead_.genes;
  for (std::size_t p = 0; p < pairs; ++p) {
    tournament_->drawPicks(parents, ahead_.picks[4 * p], ahead_.picks[4 * p + 1]);
    tournament_->drawPicks(parents, ahead_.picks[4 * p + 2], ahead_.picks[4 * p + 3]);
    ahead_.crossed[p] = crossover_->drawSwaps(ahead_.probRecombination, static_cast<int>(loci),
                                              std::span<std::uint8_t>(ahead_.swaps).subspan(p * loci, loci))
                            ? 1
                            : 0;
    for (std::size_t c = 2 * p; c < std::min(2 * p + 2, n); ++c) {
      gaussian_->drawSteps(ahead_.probMutation, genes, ahead_.stepLoci, ahead_.steps);
      ahead_.stepEnds[c] = static_cast<std::uint32_t>(ahead_.steps.size());
    }
  }
  ahead_.ready = true;
  return true;
}

std::shared_ptr<Individual> SimpleGenerationalBreeder::childOf(const Individual& parent, bool copyValues,
                                                               Population& childPop) const {
  if (auto x = childPop.takeSpare()) {
    x->assignCopyOf(parent, copyValues);
    return x;
  }
  return parent.clone();
}

void SimpleGenerationalBreeder::assembleFromDraws(const Population& parentPop, Population& childPop) {
  const int n = ahead_.parents;
  if (parentPop.populationSize() != n) {
    throw std::logic_error("the breeding draws were made for " + std::to_string(n) + " parents, not " +
                           std::to_string(parentPop.populationSize()));
  }
  if (&parentPop == &childPop) throw std::logic_error("the children cannot be bred into their parents' population");
  const auto drawnFor = [&](const Individual& x) {
    const LinearGenome* genome = completeLinearGenome(x);
    if (!genome || genome->genes() != ahead_.genes || !sameBits(x.probRecombination, ahead_.probRecombination) ||
        !sameBits(x.probMutation, ahead_.probMutation)) {
      throw std::logic_error("a parent changed after the breeding draws were made");
    }
  };
  // The places the children take: their individuals are reused for the children.
  childPop.retireMembers(n);
  childPop.compactSpares();
  const auto count = static_cast<std::size_t>(n);
  pairGenes_.clear();
  for (std::size_t p = 0; 2 * p < count; ++p) {
    const std::int32_t* picks = &ahead_.picks[4 * p];
    const auto& dad = MultiObjectiveTournament::winner(parentPop.individual(picks[0]), parentPop.individual(picks[1]));
    const auto& mom = MultiObjectiveTournament::winner(parentPop.individual(picks[2]), parentPop.individual(picks[3]));
    drawnFor(*dad);
    drawnFor(*mom);
    const bool crossed = ahead_.crossed[p] != 0;
    const bool second = 2 * p + 1 < count;
    auto boy = childOf(*dad, !crossed, childPop);
    std::shared_ptr<Individual> girl = second ? childOf(*mom, !crossed, childPop) : nullptr;
    if (crossed) {
      boy->evaluated = false;
      if (girl) girl->evaluated = false;
    }
    pairGenes_.push_back(PairGenes{dad.get(), mom.get(), boy.get(), girl.get(), p, crossed});
    childPop.setIndividual(static_cast<int>(2 * p), std::move(boy));
    if (girl) childPop.setIndividual(static_cast<int>(2 * p + 1), std::move(girl));
  }
  // The draws the children's genes are made from move to made_, so that the next
  // breeding's draws can fill ahead_ while the genes are still being made.
  std::swap(ahead_, made_);
  pendingFor_ = &childPop;
  if (deferGenes_) {
    // Settled here, before any thread makes genes: a mutated child needs evaluating, and
    // every child whose genes change owns its values, so the threads making the genes
    // only write values no one else reads.
    for (const PairGenes& work : pairGenes_) {
      for (std::size_t side = 0; side < 2; ++side) {
        Individual* child = side == 0 ? work.boy : work.girl;
        if (!child) continue;
        if (work.crossed) {
          child->linearGenome().valuesToOverwrite();
        } else if (stepsOf(2 * work.pair + side).first != stepsOf(2 * work.pair + side).second) {
          child->linearGenome().mutableValues();
          child->evaluated = false;
        }
      }
    }
    return;
  }
  makePendingGenes();
}

std::pair<std::size_t, std::size_t> SimpleGenerationalBreeder::stepsOf(std::size_t child) const {
  return {child == 0 ? 0 : made_.stepEnds[child - 1], made_.stepEnds[child]};
}

void SimpleGenerationalBreeder::makeChildGenes(std::size_t child) const {
  if (!pendingFor_ || child / 2 >= pairGenes_.size()) return;
  const PairGenes& work = pairGenes_[child / 2];
  const bool boy = child % 2 == 0;
  Individual* made = boy ? work.boy : work.girl;
  if (!made) return;
  if (work.crossed) {
    // The girl takes the other parent wherever the boy takes one.
    const std::span<const Allele::D> dad = work.dad->linearGenome().values();
    const std::span<const Allele::D> mom = work.mom->linearGenome().values();
    UniformCrossover::crossBySwaps(boy ? dad : mom, boy ? mom : dad,
                                   std::span<const std::uint8_t>(made_.swaps).subspan(work.pair * made_.loci, made_.loci),
                                   made->linearGenome().valuesToOverwrite(), std::span<Allele::D>());
  }
  const auto [begin, end] = stepsOf(child);
  GaussianMutator::applySteps(*made, std::span<const std::uint32_t>(made_.stepLoci).subspan(begin, end - begin),
                              std::span<const double>(made_.steps).subspan(begin, end - begin));
}

void SimpleGenerationalBreeder::makePendingGenes() {
  if (!pendingFor_) return;
  for (std::size_t child = 0; child < 2 * pairGenes_.size(); ++child) makeChildGenes(child);
  pendingFor_ = nullptr;
}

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
  // Children bred before are complete before their population is bred into again.
  makePendingGenes();
  if (ahead_.ready) {
    ahead_.ready = false;
    assembleFromDraws(parentPop, *childPop);
    return;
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

/*
 * Manages a population's members, its elites and a list of spare individuals kept for reuse, and
 * ranks members into Pareto fronts. In a multi-objective population, processElites merges the old
 * elites into the members, ranks them all, picks new elites from the head of the list and moves
 * the surplus at its tail to the spares. takeSpare later hands out those that nothing else holds.
 * Membership is by address, so two individuals with equal contents count as different.
 */
#include "geneloom/Population.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/Doubles.h"
#include "geneloom/Evaluation.h"
#include "geneloom/Log.h"
#include "geneloom/ParetoRanking.h"

namespace geneloom {

namespace {

bool contains(const Population::Members& list, const Individual* individual) {
  return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.get() == individual; });
}

void checkIndividual(const std::shared_ptr<Individual>& individual) {
  if (!individual) throw std::invalid_argument("a population member must be an individual, not null");
}

}  // namespace

Population::Population(std::shared_ptr<Individual> prototypeIndividual) : prototype(std::move(prototypeIndividual)) {}

Population::~Population() = default;

const std::shared_ptr<Individual>& Population::individual(int index) const {
  if (index < 0 || index >= populationSize()) {
    throw std::out_of_range("no member at index " + std::to_string(index) + " of " +
                            std::to_string(populationSize()));
  }
  return individuals_[static_cast<std::size_t>(index)];
}

void Population::setIndividual(int index, std::shared_ptr<Individual> individual) {
  checkIndividual(individual);
  if (index < 0 || index >= populationSize()) {
    throw std::out_of_range("no member at index " + std::to_string(index) + " of " +
                            std::to_string(populationSize()));
  }
  individual->population = weak_from_this();
  individuals_[static_cast<std::size_t>(index)] = std::move(individual);
}

void Population::addIndividual(std::shared_ptr<Individual> individual) {
  checkIndividual(individual);
  if (contains(individuals_, individual.get())) return;
  individual->population = weak_from_this();
  individuals_.push_back(std::move(individual));
}

// An index equal to the size appends. The range is checked before the duplicate test, so a bad
// index throws even for an individual that is already a member.
void Population::addIndividual(int index, std::shared_ptr<Individual> individual) {
  checkIndividual(individual);
  if (index < 0 || index > populationSize()) {
    throw std::out_of_range("cannot insert at index " + std::to_string(index) + " of " +
                            std::to_string(populationSize()));
  }
  if (contains(individuals_, individual.get())) return;
  individual->population = weak_from_this();
  individuals_.insert(individuals_.begin() + index, std::move(individual));
}

// Unlike setIndividual, an index out of range is ignored rather than reported.
void Population::removeIndividual(int index) {
  if (index < 0 || index >= populationSize()) return;
  individuals_.erase(individuals_.begin() + index);
}

void Population::addElite(std::shared_ptr<Individual> individual) {
  checkIndividual(individual);
  if (contains(elitesList_, individual.get())) return;
  elitesList_.push_back(std::move(individual));
}

void Population::addElites(const Members& individuals) {
  // Checking everything first leaves the elites untouched when one entry is null. Repeats are let
  // in here, unlike in addElite; appendElitesNotMembers skips them.
  for (const auto& x : individuals) checkIndividual(x);
  elitesList_.insert(elitesList_.end(), individuals.begin(), individuals.end());
}

void Population::clearElites() { elitesList_.clear(); }

std::shared_ptr<Individual> Population::takeSpare() {
  while (!spares_.empty()) {
    std::shared_ptr<Individual> x = std::move(spares_.back());
    spares_.pop_back();
    // A count of 1 means this local pointer is the sole owner, so the caller may overwrite the
    // individual. One still held elsewhere, say as an elite, is dropped from the spares and the
    // search goes on.
    if (x.use_count() == 1) return x;
  }
  return nullptr;
}

void Population::adoptSpares(Population& other) {
  // Without this check, the clear below would empty the population's own spares.
  if (&other == this) return;
  spares_.insert(spares_.end(), std::make_move_iterator(other.spares_.begin()),
                 std::make_move_iterator(other.spares_.end()));
  other.spares_.clear();
}

// Moves the first members to the spares and puts the shared prototype in their slots, so size and
// indices stay as they were. Those slots must be replaced, not written through, since they all
// point to the same individual. The count is clamped: -3 retires none, 50 of 20 retires 20.
void Population::retireMembers(int count) {
  if (!prototype) return;
  const auto n = std::min(static_cast<std::size_t>(std::max(count, 0)), individuals_.size());
  for (std::size_t i = 0; i < n; ++i) {
    spares_.push_back(std::move(individuals_[i]));
    individuals_[i] = prototype;
  }
}

void Population::compactSpares() {
  // Dropping one entry lowers the count of the others of that individual, so a repeated
  // spare keeps its last entry.
  for (std::size_t i = 0; i < spares_.size();) {
    // The last spare takes the freed place, so i stays put to test it next. For spares A, A, B
    // with no other owners, the first A goes, leaving B, A, each with a count of 1.
    if (spares_[i].use_count() > 1) {
      std::swap(spares_[i], spares_.back());
      spares_.pop_back();
    } else {
      ++i;
    }
  }
}

void Population::evaluate(Evaluator& evaluator) { standaloneEvaluate(evaluator); }

void Population::standaloneEvaluate(Evaluator& evaluator) {
  numberEvaluated = 0;
  done = false;
  for (const auto& x : individuals_) {
    if (!x->evaluated || forceEvaluation) {
      // The same calls as the parallel path, so both give the same results.
      evaluator.evaluateFitness(*x);
      evaluator.evaluateConstraints(*x);
      x->evaluated = true;
      ++numberEvaluated;
    }
    // Members skipped above count too, so done can become true with numberEvaluated at 0.
    if (x->success) done = true;
  }
}

MultiObjectivePopulation::MultiObjectivePopulation(std::shared_ptr<Individual> prototypeIndividual)
    : Population(std::move(prototypeIndividual)), ranker_(std::make_unique<ParetoRanker>()) {}

MultiObjectivePopulation::~MultiObjectivePopulation() = default;

// weak_from_this yields an empty pointer until a shared_ptr owns the population, so ownership has
// to exist before members are added and linked back to it.
std::shared_ptr<MultiObjectivePopulation> MultiObjectivePopulation::create(std::shared_ptr<Individual> prototype) {
  return std::shared_ptr<MultiObjectivePopulation>(new MultiObjectivePopulation(std::move(prototype)));
}

// Members are cloned and linked to the copy, while the prototype is shared. Elites and spares are
// not carried over.
std::shared_ptr<Population> MultiObjectivePopulation::clone() const {
  auto copy = create(prototype);
  copy->maxPopulationSize = maxPopulationSize;
  copy->maxNumberOfElites = maxNumberOfElites;
  copy->elitist = elitist;
  copy->forceEvaluation = forceEvaluation;
  copy->problem = problem;
  copy->numberEvaluated = numberEvaluated;
  copy->done = done;
  for (const auto& x : individuals_) copy->addIndividual(x->clone());
  return copy;
}

// Plain < on a NaN would break the strict weak ordering std::stable_sort requires, hence
// compareTotal.
bool FitnessComparator::operator()(const std::shared_ptr<Individual>& a, const std::shared_ptr<Individual>& b) const {
  const auto k = static_cast<std::size_t>(objective);
  return vesperline::compareTotal(a->fitness.at(k), b->fitness.at(k)) < 0;
}

bool CrowdingComparator::operator()(const std::shared_ptr<Individual>& a, const std::shared_ptr<Individual>& b) const {
  return vesperline::compareTotal(a->crowdingDistance, b->crowdingDistance) > 0;
}

// Leaves the front sorted by its last objective, an order the caller's stable sort keeps among
// equal distances. For values 1, 2, 4 the middle member gains (4 - 1) / 3 = 1. A member at an end
// in two objectives gets the largest double twice and overflows to infinity, which still sorts
// first.
void MultiObjectivePopulation::assignCrowdingDistance(Members& front) {
  for (const auto& m : front) m->crowdingDistance = 0.0;
  if (front.empty()) return;
  const int objectives = front.front()->numObjectives();
  for (int k = 0; k < objectives; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    std::stable_sort(front.begin(), front.end(), FitnessComparator{k});
    addObjectiveCrowding(
        front.size(), [&](std::size_t j) { return front[j]->fitness.at(kk); },
        [&](std::size_t j, double d) { front[j]->crowdingDistance += d; });
  }
}

void MultiObjectivePopulation::sortParetoRank() {
  // When the ranker declines, it has not touched the list, so the fallback starts from the same
  // member order.
  if (ranker_->rank(individuals_)) return;
  sortParetoRankByAdmission();
}

// Grows one front per round; rank -1 marks a member not yet placed. A member evicted or turned
// away goes back to -1 and waits for the next round. If B dominates both A and C, the list A, B, C
// admits A, evicts it for B and turns C away, leaving A and C for front 1.
void MultiObjectivePopulation::sortParetoRankByAdmission() {
  for (const auto& x : individuals_) x->paretoRank = -1;
  Members sorted;
  sorted.reserve(individuals_.size());
  Members front;
  std::size_t remaining = individuals_.size();
  std::int32_t r = 0;
  while (remaining >= 1) {
    front.clear();
    for (const auto& x : individuals_) {
      if (x->paretoRank != -1) continue;
      x->paretoRank = r;
      front.push_back(x);
      // x is last in the front; compare it with every earlier member.
      for (std::size_t j = 0; j + 1 < front.size();) {
        // Of two infeasible members with equal violations the later one is reported DOMINATED, so
        // the earlier keeps its place and list order decides their fronts.
        const auto d = x->checkConstrainedDominance(*front[j]);
        if (d == Individual::Dominance::DOMINATING) {
          front[j]->paretoRank = -1;
          front.erase(front.begin() + static_cast<std::ptrdiff_t>(j));
          // The erase moved the next member to position j, so j must not advance.
          continue;
        }
        if (d == Individual::Dominance::DOMINATED) {
          x->paretoRank = -1;
          front.pop_back();
          break;
        }
        ++j;
      }
    }
    // An individual listed twice can enter a front once while both entries are erased below.
    // remaining then stays above 0 with the list empty, and this ends the loop.
    if (front.empty()) break;
    assignCrowdingDistance(front);
    std::stable_sort(front.begin(), front.end(), CrowdingComparator{});
    sorted.insert(sorted.end(), front.begin(), front.end());
    std::erase_if(individuals_, [r](const auto& x) { return x->paretoRank == r; });
    remaining -= front.size();
    ++r;
  }
  individuals_.insert(individuals_.end(), sorted.begin(), sorted.end());
}

void MultiObjectivePopulation::appendElitesNotMembers() {
  // Each elite that is neither a member nor an earlier elite is appended, in elite order.
  // Sorted addresses instead of a hash set: no allocation once the buffers have grown.
  memberAddresses_.clear();
  for (const auto& x : individuals_) memberAddresses_.push_back(x.get());
  std::sort(memberAddresses_.begin(), memberAddresses_.end(), std::less<const Individual*>());
  eliteAddresses_.clear();
  for (std::size_t i = 0; i < elitesList_.size(); ++i) eliteAddresses_.emplace_back(elitesList_[i].get(), i);
  // Ordering equal addresses by position puts an elite's first copy ahead of its repeats, so that
  // one is kept.
  std::sort(eliteAddresses_.begin(), eliteAddresses_.end(), [](const auto& a, const auto& b) {
    return std::less<const Individual*>()(a.first, b.first) || (a.first == b.first && a.second < b.second);
  });
  elitesToAppend_.clear();
  for (std::size_t j = 0; j < eliteAddresses_.size(); ++j) {
    const auto& [address, position] = eliteAddresses_[j];
    if (j > 0 && eliteAddresses_[j - 1].first == address) continue;  // a later copy of one elite
    if (std::binary_search(memberAddresses_.begin(), memberAddresses_.end(), address,
                           std::less<const Individual*>())) {
      continue;
    }
    elitesToAppend_.push_back(position);
  }
  // Address order can differ between runs; going back to elite order keeps the member order, which
  // settles ties in ranking, independent of it.
  std::sort(elitesToAppend_.begin(), elitesToAppend_.end());
  for (const std::size_t position : elitesToAppend_) individuals_.push_back(elitesList_[position]);
}

void MultiObjectivePopulation::processElites() {
  constexpr const char* tag = "MultiObjectivePopulation";
  if (populationSize() != maxPopulationSize) {
    logLine(LogLevel::DEBUG, tag, "Pop size is " + std::to_string(populationSize()) + " in processElites.");
  }
  // Appending before ranking makes old elites compete with the current members. With 100 members,
  // 10 elites and none shared, 110 are ranked, the first 10 become elites and the last 10 become
  // spares.
  appendElitesNotMembers();
  sortParetoRank();
  if (individuals_.empty()) {
    logLine(LogLevel::DEBUG, tag, "Population is empty after sorting by Pareto rank in processElites.");
  }
  // Also releases the old elites' references, without which takeSpare would refuse those trimmed
  // below.
  elitesList_.clear();
  // With fewer members than elites, every member becomes an elite and the count check
  // below reports the shortfall.
  const int elites = std::min(maxNumberOfElites, populationSize());
  for (int i = 0; i < elites; ++i) {
    auto& slot = individuals_[static_cast<std::size_t>(i)];
    addElite(slot);
    // Elites appended above bypassed addIndividual, so their link may still name another
    // population.
    slot->population = weak_from_this();
  }
  const auto keep = static_cast<std::size_t>(std::max(maxPopulationSize, 0));
  // Trimming from the back removes the worst fronts first and, within a front, the smallest
  // crowding distances.
  while (individuals_.size() > keep) {
    spares_.push_back(std::move(individuals_.back()));
    individuals_.pop_back();
  }
  if (static_cast<int>(elitesList_.size()) != maxNumberOfElites) {
    logLine(LogLevel::ERROR, tag, "Num elites " + std::to_string(elitesList_.size()) + " is wrong");
  }
  if (populationSize() != maxPopulationSize) {
    logLine(LogLevel::ERROR, tag, "Population size " + std::to_string(populationSize()) + " is wrong");
  }
}

}  // namespace geneloom

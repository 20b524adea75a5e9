/*
 * Creates, copies, compares and prints individuals of the genetic algorithm. New, cloned and
 * refilled individuals each take a fresh id from one atomic counter, so ids can be drawn on
 * several threads. clone allocates a new individual, while assignCopyOf refills an existing one
 * and keeps its storage where it can. checkConstrainedDominance decides by feasibility first and
 * turns to checkDominance only when both sides are feasible and the objective count is not one.
 */
#include "geneloom/Individual.h"

#include <atomic>
#include <functional>
#include <limits>
#include <stdexcept>

#include "geneloom/Log.h"

namespace geneloom {

namespace {

std::atomic<std::int64_t> idCounter{0};

std::string individualText(const std::shared_ptr<Individual>& individual) {
  return individual ? individual->text() : "null";
}

}  // namespace

// fetch_add returns the value before the addition, so the first id is 1 and lastId gives 0 until
// then.
std::int64_t Individual::nextId() { return idCounter.fetch_add(1) + 1; }

std::int64_t Individual::lastId() { return idCounter.load(); }

// The fitness vector is built before the body can throw, so a negative count becomes 0 first; cast
// directly, -1 would ask for a huge vector.
Individual::Individual(int numObjectives)
    : fitness(static_cast<std::size_t>(numObjectives < 0 ? 0 : numObjectives), std::numeric_limits<double>::max()),
      genome(EmptyGenome::instance()),
      myId(nextId()) {
  if (numObjectives < 0) throw std::invalid_argument("numObjectives must not be negative");
}

std::shared_ptr<Individual> Individual::clone() const {
  auto copy = std::make_shared<Individual>(*this);
  copy->genome = genome->copy();
  copy->myId = nextId();
  if (logEnabled(LogLevel::DEBUG)) {
    logLine(LogLevel::DEBUG, "Individual",
            "Cloning, id, lastId " + std::to_string(copy->myId) + ", " + std::to_string(lastId()));
  }
  return copy;
}

void Individual::assignCopyOf(const Individual& source, bool copyValues) {
  if (this == &source) return;
  fitness.assign(source.fitness.begin(), source.fitness.end());
  population = source.population;
  crowdingDistance = source.crowdingDistance;
  constraintError = source.constraintError;
  probRecombination = source.probRecombination;
  probMutation = source.probMutation;
  myId = nextId();
  paretoRank = source.paretoRank;
  success = source.success;
  evaluated = source.evaluated;
  // The genome is refilled in place only if nothing else holds it, since writing into a shared one
  // would change it for its other holders.
  auto* mine = genome.use_count() == 1 ? dynamic_cast<LinearGenome*>(genome.get()) : nullptr;
  const auto* theirs = dynamic_cast<const LinearGenome*>(source.genome.get());
  if (mine && theirs) {
    mine->assignFrom(*theirs, copyValues);
  } else {
    genome = source.genome->copy();
  }
}

// Lower fitness is better, and two passes ask the same question from each side. {1, 2} against {1,
// 3} is no worse in both objectives and better in the second, so it is DOMINATING for a tolerance
// from 0 to 1. Extra objectives in the other individual are ignored.
Individual::Dominance Individual::checkDominance(const Individual& other) const {
  const std::vector<double>& a = fitness;
  const std::vector<double>& b = other.fitness;
  if (b.size() < a.size()) throw std::invalid_argument("checkDominance: the other individual has fewer objectives");
  const std::size_t n = a.size();
  constexpr double tol = DOMINANCE_TOLERANCE;

  bool noWorse = true;
  bool better = false;
  for (std::size_t i = 0; i < n; ++i) {
    // Negated so that a NaN on either side fails the test and ends the pass.
    if (!(a[i] <= b[i] + tol)) {
      noWorse = false;
      break;
    }
    if (a[i] + tol <= b[i]) better = true;
  }
  if (noWorse && better) return Dominance::DOMINATING;

  noWorse = true;
  better = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(b[i] <= a[i] + tol)) {
      noWorse = false;
      break;
    }
    if (b[i] + tol <= a[i]) better = true;
  }
  if (noWorse && better) return Dominance::DOMINATED;
  return Dominance::INCOMPARABLE;
}

Individual::Dominance Individual::checkConstrainedDominance(const Individual& other) const {
  const double cA = constraintError;
  const double cB = other.constraintError;
  if (cA <= 0 && cB > 0) return Dominance::DOMINATING;
  if (cB <= 0 && cA > 0) return Dominance::DOMINATED;
  if (cA <= 0 && cB <= 0) {
    if (numObjectives() != 1) return checkDominance(other);
    if (other.fitness.empty()) throw std::invalid_argument("checkDominance: the other individual has fewer objectives");
    // A single objective is compared exactly, without the tolerance; equal or NaN values are
    // INCOMPARABLE.
    const double a = fitness[0];
    const double b = other.fitness[0];
    if (a < b) return Dominance::DOMINATING;
    if (a > b) return Dominance::DOMINATED;
    return Dominance::INCOMPARABLE;
  }
  // Both infeasible (or a NaN violation, which compares as neither).
  if (cA < cB) return Dominance::DOMINATING;
  return Dominance::DOMINATED;
}

LinearGenome& Individual::linearGenome() const {
  auto* linear = dynamic_cast<LinearGenome*>(genome.get());
  if (!linear) throw std::invalid_argument("the individual's genome is not a linear genome");
  return *linear;
}

std::string Individual::text() const { return "Individual(myId=" + std::to_string(myId) + ")"; }

// Hashes the children's addresses in order, not their contents, so a null child is allowed.
std::size_t Offspring::hash() const {
  const std::size_t h1 = std::hash<const Individual*>{}(child1.get());
  const std::size_t h2 = std::hash<const Individual*>{}(child2.get());
  return 31 * h1 + h2;
}

std::string Offspring::text() const {
  return "Offspring(child1=" + individualText(child1) + ", child2=" + individualText(child2) + ")";
}

}  // namespace geneloom

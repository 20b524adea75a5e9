#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geneloom/Genome.h"

namespace geneloom {

class Population;

// One candidate solution: a genome, its objective values (all minimised) and its Pareto
// bookkeeping. Individuals are shared objects held by identity (std::shared_ptr): one
// may sit in a population, another population's elites and an Offspring at once.
class Individual {
 public:
  // How the receiver compares to another individual.
  enum class Dominance { DOMINATING, DOMINATED, INCOMPARABLE };

  // Tolerance of checkDominance.
  static constexpr double DOMINANCE_TOLERANCE = 1e-10;

  // Unevaluated: every objective the largest finite double, rank -1, the empty genome.
  explicit Individual(int numObjectives);

  std::vector<double> fitness;                   // one value per objective
  std::shared_ptr<Genome> genome;                // never null
  std::weak_ptr<Population> population;          // the population that last added or placed it
  double crowdingDistance = 0.0;                 // written by Pareto ranking
  double constraintError = 0.0;                  // total violation; <= 0 is feasible
  double probRecombination = 1.0;                // crossover probability
  double probMutation = 0.0;                     // per-locus mutation probability
  std::int64_t myId;                             // from nextId(), for diagnostics
  std::int32_t paretoRank = -1;                  // front index, -1 when not ranked
  bool success = false;                          // solves the problem outright
  bool evaluated = false;                        // `fitness` belongs to the current genome

  int numObjectives() const { return static_cast<int>(fitness.size()); }

  // A copy with its own fitness array and a copy of the genome, a fresh id and every
  // other field as it is (an evaluated individual's clone is evaluated too).
  std::shared_ptr<Individual> clone() const;
  // Turns this individual into what clone() would make of `source`, reusing its own
  // fitness array and, when it holds the only reference to a linear genome, that genome's
  // storage (LinearGenome::assignFrom with `copyValues`).
  void assignCopyOf(const Individual& source, bool copyValues);

  // Pareto dominance for minimisation with a tolerance of 1e-10: DOMINATING when this
  // is no worse than `other` by more than the tolerance in every objective and better
  // by at least the tolerance in one; DOMINATED the other way round; else INCOMPARABLE
  // (also for vectors equal within the tolerance, and for no objectives). `other` must
  // have at least as many objectives (std::invalid_argument otherwise).
  Dominance checkDominance(const Individual& other) const;

  // Feasibility first (constraintError <= 0 is feasible): feasible beats infeasible;
  // two infeasible ones compare by violation (the smaller wins; equal violations report
  // the receiver DOMINATED); two feasible ones by checkDominance, or, with a single
  // objective, by exact comparison without tolerance.
  Dominance checkConstrainedDominance(const Individual& other) const;

  // The genome as a linear genome (std::invalid_argument when it is another kind).
  LinearGenome& linearGenome() const;

  // Ids come from one process-wide atomic counter; the first id is 1.
  static std::int64_t nextId();
  static std::int64_t lastId();

  // "Individual(myId=7)": enough to tell individuals apart in messages.
  std::string text() const;
};

// The two children a recombination returns. Equality is by identity of the children.
struct Offspring {
  std::shared_ptr<Individual> child1;
  std::shared_ptr<Individual> child2;

  friend bool operator==(const Offspring& a, const Offspring& b) {
    return a.child1 == b.child1 && a.child2 == b.child2;
  }
  std::size_t hash() const;
  std::string text() const;  // "Offspring(child1=..., child2=...)"
};

}  // namespace geneloom

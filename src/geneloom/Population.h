#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "geneloom/Individual.h"

namespace geneloom {

class Evaluator;
class ParetoRanker;
class Problem;

// The individuals of one generation, the elites carried between generations and the
// sizes that govern them. Membership and order are by identity: an individual is in a
// list when that very object is there. Used by one thread at a time.
//
// Populations are shared objects (std::shared_ptr): members refer back to the
// population that last placed them.
class Population : public std::enable_shared_from_this<Population> {
 public:
  using Members = std::vector<std::shared_ptr<Individual>>;

  virtual ~Population();
  Population(const Population&) = delete;
  Population& operator=(const Population&) = delete;

  std::shared_ptr<Individual> prototype;  // template initialisers clone to make members
  Problem* problem = nullptr;             // the problem that adopted it (not owned)
  std::int32_t maxPopulationSize = 0;     // elite replacement truncates to it
  std::int32_t maxNumberOfElites = 0;     // elite replacement keeps this many elites
  std::int32_t numberEvaluated = 0;       // members evaluated by the last evaluation
  bool elitist = false;                   // the generation cycle runs elite replacement
  bool forceEvaluation = false;           // evaluate every member, not only unevaluated ones
  bool done = false;                      // a member reported success in the last evaluation

  const Members& members() const { return individuals_; }
  const Members& elites() const { return elitesList_; }

  int populationSize() const { return static_cast<int>(individuals_.size()); }
  // std::out_of_range outside the members.
  const std::shared_ptr<Individual>& individual(int index) const;
  // Replaces an existing member (std::out_of_range otherwise) and makes it ours.
  void setIndividual(int index, std::shared_ptr<Individual> individual);
  // Appends (or inserts at `index`, 0..size) unless that very individual is already a
  // member; the individual then belongs to this population.
  void addIndividual(std::shared_ptr<Individual> individual);
  void addIndividual(int index, std::shared_ptr<Individual> individual);
  // Removes the member at `index`; an index outside 0..size-1 does nothing.
  void removeIndividual(int index);

  // Appends to the elites unless that very individual is already one.
  void addElite(std::shared_ptr<Individual> individual);
  // Appends all of them, without a duplicate check.
  void addElites(const Members& individuals);
  void clearElites();

  // Individuals this population no longer holds, kept for reuse instead of released, so
  // that breeding allocates nothing once a run has warmed up. Elite replacement puts the
  // members it drops here.
  //
  // An individual nothing else refers to, taken from the spares (null when there is
  // none); entries something else still holds are dropped from the list on the way.
  std::shared_ptr<Individual> takeSpare();
  // Moves the other population's spares to this one's.
  void adoptSpares(Population& other);
  // Moves the members at 0..count-1 to the spares; the prototype holds their places until
  // they are set again. Without a prototype the members stay and nothing is moved.
  void retireMembers(int count);
  // Drops the spares something else still holds and repeated entries, so that the list
  // holds each reusable individual once and does not grow from one generation to the next.
  void compactSpares();

  // Evaluates on the calling thread: each member that is not evaluated (every member
  // with forceEvaluation) gets evaluateFitness, then evaluateConstraints, and is marked
  // evaluated; numberEvaluated counts them, and done is set when any member has success.
  void evaluate(Evaluator& evaluator);
  void standaloneEvaluate(Evaluator& evaluator);

  // A new population with the same prototype, sizes, flags, problem and counters, no
  // elites, and a clone of every member in order.
  virtual std::shared_ptr<Population> clone() const = 0;
  // Non-dominated sorting: see MultiObjectivePopulation.
  virtual void sortParetoRank() = 0;
  // Elite replacement: see MultiObjectivePopulation.
  virtual void processElites() = 0;

 protected:
  explicit Population(std::shared_ptr<Individual> prototype);

  Members individuals_;
  Members elitesList_;
  Members spares_;
};

// The elitist multi-objective population: ranking by constrained Pareto dominance into
// fronts with a crowding distance inside each front, and elite replacement that keeps
// the best by rank and crowding. The only kind of population the library makes.
class MultiObjectivePopulation final : public Population {
 public:
  static std::shared_ptr<MultiObjectivePopulation> create(std::shared_ptr<Individual> prototype);
  ~MultiObjectivePopulation() override;

  std::shared_ptr<Population> clone() const override;

  // Ranks every member and reorders them: front 0 by descending crowding distance,
  // then front 1, and so on. Each front is grown one member at a time in list order:
  // an admitted member evicts the front members it dominates and is itself turned away
  // by the first one that dominates it; the evicted wait for a later front. Where
  // dominance among the members is a strict partial order, the outcome is computed
  // directly instead, with the same ranks, distances and order (see ParetoRanker).
  void sortParetoRank() override;

  // Merges the elites into the members, ranks them, takes the first maxNumberOfElites
  // ranked members as the new elites (they stay members in their places: breeding never
  // changes a parent, so they need no copies), and truncates the members to
  // maxPopulationSize, the dropped ones going to the spares. Size anomalies are logged,
  // not thrown.
  void processElites() override;

  // Crowding distance of one front (reorders `front`: it is left sorted by the last
  // objective). Ends get the largest finite double added per objective, so an end in
  // two objectives reaches +infinity; inner members get the neighbours' spread over
  // the objective's range in the front (a zero range counts as 1.0).
  static void assignCrowdingDistance(Members& front);

 private:
  explicit MultiObjectivePopulation(std::shared_ptr<Individual> prototype);

  // The fronts grown one member at a time, for any members.
  void sortParetoRankByAdmission();
  void appendElitesNotMembers();

  std::unique_ptr<ParetoRanker> ranker_;  // its buffers, kept between generations
  std::vector<const Individual*> memberAddresses_;
  std::vector<std::pair<const Individual*, std::size_t>> eliteAddresses_;
  std::vector<std::size_t> elitesToAppend_;
};

// Ascending fitness[k] in the total order of doubles (-0.0 before 0.0, NaN last).
struct FitnessComparator {
  int objective;
  bool operator()(const std::shared_ptr<Individual>& a, const std::shared_ptr<Individual>& b) const;
};

// Descending crowding distance in the total order (NaN first, then +infinity).
struct CrowdingComparator {
  bool operator()(const std::shared_ptr<Individual>& a, const std::shared_ptr<Individual>& b) const;
};

}  // namespace geneloom

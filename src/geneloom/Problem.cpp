#include "geneloom/Problem.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "geneloom/ParallelEvaluation.h"
#include "geneloom/UsableCpus.h"

namespace geneloom {

namespace {

template <typename T>
void addOnce(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> item, const char* what) {
  if (!item) throw std::invalid_argument(std::string("cannot add a missing ") + what);
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

template <typename T>
const std::shared_ptr<T>& itemAt(const std::vector<std::shared_ptr<T>>& list, int index, const char* what) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
    throw std::out_of_range(std::string("the problem has no ") + what + " at index " + std::to_string(index));
  }
  return list[static_cast<std::size_t>(index)];
}

}  // namespace

Problem::~Problem() {
  for (const auto& p : pops_) {
    if (p->problem == this) p->problem = nullptr;
  }
}

void Problem::addPopulation(std::shared_ptr<Population> population) {
  if (!population) throw std::invalid_argument("cannot add a missing population");
  if (std::find(pops_.begin(), pops_.end(), population) != pops_.end()) return;
  population->problem = this;
  pops_.push_back(std::move(population));
}

void Problem::addInitializer(std::shared_ptr<Initializer> initializer) {
  addOnce(initializers_, std::move(initializer), "initializer");
}

void Problem::addBreeder(std::shared_ptr<Breeder> breeder) { addOnce(breeders_, std::move(breeder), "breeder"); }

void Problem::addEvaluator(std::shared_ptr<Evaluator> evaluator) {
  addOnce(evaluatorsList_, std::move(evaluator), "evaluator");
}

const std::shared_ptr<Population>& Problem::population(int index) const { return itemAt(pops_, index, "population"); }

const std::shared_ptr<Initializer>& Problem::initializer(int index) const {
  return itemAt(initializers_, index, "initializer");
}

const std::shared_ptr<Breeder>& Problem::breeder(int index) const { return itemAt(breeders_, index, "breeder"); }

const std::shared_ptr<Evaluator>& Problem::evaluator(int index) const {
  return itemAt(evaluatorsList_, index, "evaluator");
}

void SimpleProblem::initialize() {
  if (auto* breeder = generationalBreeder()) breeder->discardDrawsAhead();
  if (pops_.empty() || initializers_.empty()) return;
  Population& p0 = *pops_[0];
  p0.clearElites();
  initializers_[0]->initialize(p0);
  if (pops_.size() > 1) {
    if (pops_[1]->problem == this) pops_[1]->problem = nullptr;
    pops_.erase(pops_.begin() + 1);
  }
  auto p1 = p0.clone();
  p1->problem = this;
  pops_.insert(pops_.begin() + 1, std::move(p1));
}

void SimpleProblem::preevaluate() { evaluator(0)->preevaluate(*population(0)); }

SimpleGenerationalBreeder* SimpleProblem::generationalBreeder() const {
  return breeders_.empty() ? nullptr : dynamic_cast<SimpleGenerationalBreeder*>(breeders_[0].get());
}

void SimpleProblem::drawBreedingAhead() {
  if (auto* breeder = generationalBreeder()) {
    const Population& p0 = *population(0);
    breeder->drawAhead(p0, p0.elitist);
  }
}

void SimpleProblem::evaluate() {
  Population& p0 = *population(0);
  drawBreedingAhead();
  p0.evaluate(*evaluator(0));
  if (p0.done) solved = true;
}

void SimpleProblem::postevaluate() { evaluator(0)->postevaluate(*population(0)); }

void SimpleProblem::replaceIndividuals() {
  Population& p0 = *population(0);
  if (p0.elitist) p0.processElites();
}

void SimpleProblem::breed() {
  Population& parents = *population(0);
  Population& children = *population(1);
  // What elite replacement dropped from the parents is reused for the children. The
  // children's population lets go of its own old elites first (it takes over the
  // parents' below), or those the parents dropped would still be held there.
  children.clearElites();
  children.adoptSpares(parents);
  breeder(0)->breedNextGeneration(parents, &children);
  std::swap(pops_[0], pops_[1]);
  pops_[0]->addElites(pops_[1]->elites());
}

int MTSimpleProblem::defaultThreads() { return usableCpuCount(); }

MTSimpleProblem::MTSimpleProblem(int threadCount) : threads(threadCount) { sizer_.reset(threads); }

MTSimpleProblem::~MTSimpleProblem() = default;

void MTSimpleProblem::initialize() {
  if (!lentPool_ && (!pool_ || pool_->isShutdown())) pool_ = ParallelEvaluation::newDaemonPool(threads);
  sizer_.reset(threads);
  SimpleProblem::initialize();
}

void MTSimpleProblem::evaluate() {
  WorkerPool* pool = currentPool();
  if (!pool) {
    SimpleProblem::evaluate();
    return;
  }
  Population& p0 = *population(0);
  // The children's genes are made in this round, each by the thread that evaluates it:
  // one hand-off per generation instead of one for the genes and one for the evaluations.
  // Every index is tried even when one fails, so the genes are all made either way.
  SimpleGenerationalBreeder* breeder = generationalBreeder();
  const bool genesPending = breeder && breeder->genesPendingFor(p0);
  struct Made {
    SimpleGenerationalBreeder* breeder;
    ~Made() {
      if (breeder) breeder->genesMade();
    }
  } made{genesPending ? breeder : nullptr};
  const auto makeGenes = [breeder](std::size_t child) { breeder->makeChildGenes(child); };
  // As many threads as the rounds so far found fastest (RoundSizer): which thread
  // evaluates which member changes nothing of the results.
  ParallelEvaluation::evaluate(
      p0, *evaluator(0), *pool, sizer_.next(), [this] { drawBreedingAhead(); },
      genesPending ? FunctionRef<void(std::size_t)>(makeGenes) : nullptr);
  sizer_.record(pool->lastRound());
  if (p0.done) solved = true;
}

void MTSimpleProblem::breed() {
  WorkerPool* pool = currentPool();
  auto* breeder = generationalBreeder();
  if (!pool || !breeder) {
    SimpleProblem::breed();
    return;
  }
  // The children's genes are left to the next evaluation round; only this breeding
  // defers them: a breeder shared with another problem makes its own at once.
  struct Defer {
    SimpleGenerationalBreeder& breeder;
    ~Defer() { breeder.deferGenes(false); }
  } defer{*breeder};
  breeder->deferGenes(true);
  SimpleProblem::breed();
}

void MTSimpleProblem::finish() {
  // Children bred last and never evaluated in a round get their genes now: whoever reads
  // them after the run sees them complete.
  if (auto* breeder = generationalBreeder()) breeder->makePendingGenes();
  pool_.reset();
}

}  // namespace geneloom

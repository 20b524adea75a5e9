#include "optimizer/ScheduleEvaluator.h"

#include <cmath>
#include <stdexcept>

#include "geneloom/Genome.h"
#include "geneloom/Individual.h"
#include "geneloom/Population.h"

namespace vesperline::optimizer {

ScheduleEvaluator::ScheduleEvaluator(std::shared_ptr<const GenomeObjectives> objectives)
    : objectives_(std::move(objectives)) {
  if (!objectives_) throw std::invalid_argument("ScheduleEvaluator needs its objectives");
}

void copyGenes(const geneloom::LinearGenome& genome, std::vector<double>& genes) {
  const int size = genome.size();
  genes.resize(static_cast<std::size_t>(size));
  if (genome.filledSize() == size) {
    const std::span<const geneloom::Allele::D> values = genome.values();
    for (std::size_t i = 0; i < genes.size(); ++i) genes[i] = values[i].v;
    return;
  }
  for (int locus = 0; locus < size; ++locus) genes[static_cast<std::size_t>(locus)] = genome.decodeDouble(locus);
}

void ScheduleEvaluator::evaluateFitness(geneloom::Individual& individual) {
  // Each worker keeps one gene buffer for all its evaluations.
  thread_local std::vector<double> genes;
  copyGenes(individual.linearGenome(), genes);
  const Objectives o = objectives_->evaluate(genes);
  individual.fitness.at(0) = -o.utilization;
  individual.fitness.at(1) = -o.quality;
}

std::optional<geneloom::ChartPoint> ScheduleEvaluator::axisStatistics(const geneloom::Population& population,
                                                                          int k, double generation) {
  std::vector<double> values;
  values.reserve(population.members().size());
  for (const auto& member : population.members()) {
    const double f = member->fitness.at(static_cast<std::size_t>(k));
    if (std::isfinite(f)) values.push_back(-f);
  }
  if (values.empty()) return std::nullopt;
  double best = values.front();
  double worst = values.front();
  double sum = 0.0;
  for (double v : values) {
    if (v > best) best = v;
    if (v < worst) worst = v;
    sum += v;
  }
  const double n = static_cast<double>(values.size());
  const double mean = sum / n;
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return geneloom::ChartPoint{generation, best, worst, mean, std::sqrt(squares / n)};
}

void ScheduleEvaluator::postevaluate(geneloom::Population& population) {
  const double g = static_cast<double>(generation_);
  if (auto p = axisStatistics(population, 0, g)) utilizationStats_.push_back(*p);
  if (auto p = axisStatistics(population, 1, g)) qualityStats_.push_back(*p);
  generation_ += 1;
}

}  // namespace vesperline::optimizer

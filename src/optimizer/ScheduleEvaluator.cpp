/*
 * Connects the genome objectives to the engine and keeps statistics per generation. Evaluation
 * copies an individual's genes, scores them and stores the negated results as fitness;
 * postevaluate later negates the finite values back and summarises them. evaluateFitness writes
 * only to its individual and a per-thread buffer, so workers can run it side by side. postevaluate
 * changes shared vectors and the generation count without a lock, so it must not run concurrently
 * with itself.
 */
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
  // Resizing keeps the capacity, so a reused buffer allocates only when a genome is longer than
  // those before it.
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
  // Utilization 0.8 is stored as -0.8, so the better schedule has the smaller fitness.
  individual.fitness.at(0) = -o.utilization;
  individual.fitness.at(1) = -o.quality;
}

std::optional<geneloom::ChartPoint> ScheduleEvaluator::axisStatistics(const geneloom::Population& population,
                                                                          int k, double generation) {
  // Two passes over the members instead of a list of the values: the statistics run
  // every generation, which allocates nothing.
  const auto kk = static_cast<std::size_t>(k);
  std::size_t count = 0;
  double best = 0.0;
  double worst = 0.0;
  double sum = 0.0;
  for (const auto& member : population.members()) {
    const double f = member->fitness.at(kk);
    // One infinite or NaN value would spoil the sum, and with it the mean and the deviation.
    if (!std::isfinite(f)) continue;
    const double v = -f;
    // The first finite value sets both extremes; otherwise the initial 0.0 would remain as worst
    // whenever all values are positive.
    if (count == 0 || v > best) best = v;
    if (count == 0 || v < worst) worst = v;
    sum += v;
    ++count;
  }
  if (count == 0) return std::nullopt;
  const double n = static_cast<double>(count);
  const double mean = sum / n;
  double squares = 0.0;
  for (const auto& member : population.members()) {
    const double f = member->fitness.at(kk);
    // The filter must match the first pass, so that squares holds exactly count terms. Values 0.2
    // and 0.6 have mean 0.4 and squares 0.08, giving a deviation of 0.2.
    if (std::isfinite(f)) squares += (-f - mean) * (-f - mean);
  }
  return geneloom::ChartPoint{generation, best, worst, mean, std::sqrt(squares / n)};
}

void ScheduleEvaluator::reserveGenerations(std::size_t generations) {
  utilizationStats_.reserve(generations);
  qualityStats_.reserve(generations);
}

void ScheduleEvaluator::postevaluate(geneloom::Population& population) {
  const double g = static_cast<double>(generation_);
  // The first point carries generation 0. An objective without finite values adds no point, so a
  // position in the vector need not equal the generation; read it from the point.
  if (auto p = axisStatistics(population, 0, g)) utilizationStats_.push_back(*p);
  if (auto p = axisStatistics(population, 1, g)) qualityStats_.push_back(*p);
  generation_ += 1;
}

}  // namespace vesperline::optimizer

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "geneloom/Evaluation.h"
#include "geneloom/ChartPoint.h"

namespace geneloom {
class LinearGenome;
}

namespace vesperline::optimizer {

// The two objectives of one schedule, both maximised, each in [0, 1].
struct Objectives {
  double utilization = 0.0;
  double quality = 0.0;
};

// What the search asks of a genome: decode it into a schedule and score it. Called from
// every evaluation worker at once, so implementations read only state that is fixed
// before the search starts and keep their scratch per thread. Draws no random numbers.
class GenomeObjectives {
 public:
  virtual ~GenomeObjectives() = default;
  // `genes`: every locus value in locus order.
  virtual Objectives evaluate(std::span<const double> genes) const = 0;

 protected:
  GenomeObjectives() = default;
  GenomeObjectives(const GenomeObjectives&) = default;
  GenomeObjectives& operator=(const GenomeObjectives&) = default;
};

// Every locus value of the genome in locus order, into `genes` (resized): read straight
// from the genome's values once every locus holds one, else locus by locus (a locus
// without a value fails with std::out_of_range).
void copyGenes(const geneloom::LinearGenome& genome, std::vector<double>& genes);

// The engine's evaluator: stores utilization and quality negated (the engine minimises)
// and, after each generation, records the spread of both objectives.
class ScheduleEvaluator final : public geneloom::Evaluator {
 public:
  explicit ScheduleEvaluator(std::shared_ptr<const GenomeObjectives> objectives);

  // fitness[0] = -utilization, fitness[1] = -quality. The genome must be linear and the
  // individual must have two objective slots.
  void evaluateFitness(geneloom::Individual& individual) override;
  // Schedules have no constraints.
  void evaluateConstraints(geneloom::Individual&) override {}
  void preevaluate(geneloom::Population&) override {}
  // One statistics point per objective (none for an objective without a finite value),
  // then the generation count advances.
  void postevaluate(geneloom::Population& population) override;

  // Room for the statistics of that many generations, so that recording them does not
  // allocate inside the generation loop.
  void reserveGenerations(std::size_t generations);

  const std::vector<geneloom::ChartPoint>& utilizationStats() const { return utilizationStats_; }
  const std::vector<geneloom::ChartPoint>& qualityStats() const { return qualityStats_; }
  // Completed postevaluate calls: the generation steps that ran.
  std::int32_t generation() const { return generation_; }

  // Statistics of objective k over the members in order, of the finite values negated
  // back: best the largest, worst the smallest, the mean and the population standard
  // deviation. Nothing when no member holds a finite value.
  static std::optional<geneloom::ChartPoint> axisStatistics(const geneloom::Population& population, int k,
                                                                double generation);

 private:
  std::shared_ptr<const GenomeObjectives> objectives_;
  std::vector<geneloom::ChartPoint> utilizationStats_;
  std::vector<geneloom::ChartPoint> qualityStats_;
  std::int32_t generation_ = 0;
};

}  // namespace vesperline::optimizer

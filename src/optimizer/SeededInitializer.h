#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "geneloom/Evaluation.h"

namespace vesperline::optimizer {

// Gene values for some loci of a genome, each (locus, value), in the order they are set.
using SeedLoci = std::vector<std::pair<std::int32_t, double>>;

// Fills the first generation with clones of the population's prototype, each genome drawn
// afresh; the first individuals then take the seeds' values at the seeds' loci (entries
// outside the genome are skipped). Seeds beyond the population size are never used.
class SeededInitializer final : public geneloom::Initializer {
 public:
  explicit SeededInitializer(std::vector<SeedLoci> seeds);

  // Empties the population, then adds maxPopulationSize individuals. Every genome is
  // drawn in full, seeded ones included, so the gene stream advances alike with or
  // without seeds. A seeded genome that is not linear fails with std::invalid_argument.
  void initialize(geneloom::Population& population) override;

  const std::vector<SeedLoci>& seeds() const { return seeds_; }

 private:
  std::vector<SeedLoci> seeds_;
};

}  // namespace vesperline::optimizer

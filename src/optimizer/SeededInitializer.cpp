/*
 * Rebuilds the population from its prototype and lays the seeds over the first random genomes.
 */
#include "optimizer/SeededInitializer.h"

#include <cstddef>

#include "geneloom/Genome.h"
#include "geneloom/Individual.h"
#include "geneloom/Population.h"

namespace vesperline::optimizer {

SeededInitializer::SeededInitializer(std::vector<SeedLoci> seeds) : seeds_(std::move(seeds)) {}

void SeededInitializer::initialize(geneloom::Population& population) {
  // Removes from the back so that the indices still to be visited do not shift.
  for (int i = population.populationSize() - 1; i >= 0; --i) population.removeIndividual(i);
  for (std::int32_t i = 0; i < population.maxPopulationSize; ++i) {
    auto individual = population.prototype->clone();
    // Has to come before the seeds, which it would otherwise overwrite; loci a seed does not name
    // keep their drawn values.
    individual->genome->initialize();
    if (static_cast<std::size_t>(i) < seeds_.size()) {
      geneloom::LinearGenome& genome = individual->linearGenome();
      const int size = genome.size();
      // When a seed names a locus twice, the later value stays.
      for (const auto& [locus, value] : seeds_[static_cast<std::size_t>(i)]) {
        if (locus >= 0 && locus < size) genome.setValueAt(locus, geneloom::Allele::D{value});
      }
    }
    population.addIndividual(std::move(individual));
  }
}

}  // namespace vesperline::optimizer

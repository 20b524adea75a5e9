#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "geneloom/dicewell/RandomNumberGenerator.h"

namespace vesperline::optimizer {

// The independent random streams of one genetic solve. GENE feeds the genes (initial
// values and Gaussian steps), SELECTION the tournaments, CROSSOVER the recombination and
// MUTATOR the per-gene decision whether a gene mutates.
enum class SolveStream : std::uint8_t { GENE = 0, SELECTION = 1, CROSSOVER = 2, MUTATOR = 3 };

// The seeds of the four streams, drawn from the run's generator so a seeded solve is
// reproducible. Without a run generator every stream gets its own default seed.
class SolveStreams {
 public:
  using Seeds = std::array<std::int64_t, 4>;

  // With a generator: four nextLong draws, the seeds of GENE, SELECTION, CROSSOVER and
  // MUTATOR in that order. `runRng` may be null.
  explicit SolveStreams(dicewell::RandomNumberGenerator* runRng);

  // A new generator for the stream (a new one on every call).
  std::shared_ptr<dicewell::MersenneTwisterFast> of(SolveStream stream) const;

  const std::optional<Seeds>& seeds() const { return seeds_; }

  friend bool operator==(const SolveStreams&, const SolveStreams&) = default;

 private:
  std::optional<Seeds> seeds_;
};

}  // namespace vesperline::optimizer

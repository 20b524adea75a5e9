/*
 * Draws all stream seeds at once, so creating generators later, in any order, takes nothing more
 * from the run's generator.
 */
#include "optimizer/SolveStreams.h"

namespace vesperline::optimizer {

SolveStreams::SolveStreams(dicewell::RandomNumberGenerator* runRng) {
  if (runRng == nullptr) return;
  Seeds s{};
  for (std::int64_t& seed : s) seed = runRng->nextLong();
  seeds_ = s;
}

std::shared_ptr<dicewell::MersenneTwisterFast> SolveStreams::of(SolveStream stream) const {
  if (!seeds_) return std::make_shared<dicewell::MersenneTwisterFast>();
  // Repeated calls for one stream return separate generators that produce the same sequence.
  return std::make_shared<dicewell::MersenneTwisterFast>((*seeds_)[static_cast<std::size_t>(stream)]);
}

}  // namespace vesperline::optimizer

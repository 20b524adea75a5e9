#pragma once

#include <cstdint>

#include "optimizer/BinInfo.h"
#include "optimizer/SeededInitializer.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// The rule-based plans a genetic solve plants into its first genomes.
enum class PlanSeedSource : std::uint8_t { GREEDY = 0, DISPATCH = 1 };

// The genes under which the decoder reproduces the source's plan over these bins (dwell
// loci too when `dwelling`); empty when the plan records nothing.
SeedLoci recordSeedLoci(PlanSeedSource source, const ImagingSession& session, const BinList& bins, bool dwelling);

}  // namespace vesperline::optimizer

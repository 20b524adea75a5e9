#include "optimizer/PlanSeed.h"

namespace vesperline::optimizer {

// The rule-based planners record their plans as genes here; until they do, no source
// records anything and every genome of the first generation is random.
SeedLoci recordSeedLoci(PlanSeedSource, const ImagingSession&, const BinList&, bool) { return {}; }

}  // namespace vesperline::optimizer

/*
 * Records the source's plan over the bins, then reads its loci with the dwelling flag.
 */
#include "optimizer/PlanSeed.h"

#include "optimizer/plan/PlanSeed.h"

namespace vesperline::optimizer {

SeedLoci recordSeedLoci(PlanSeedSource source, const ImagingSession& session, const BinList& bins, bool dwelling) {
  return recordSeed(source, session, bins).seedLoci(dwelling);
}

}  // namespace vesperline::optimizer

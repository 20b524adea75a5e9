/*
 * Pins the usage text that commands print when they refuse their arguments. Strategy words are
 * checked both as a literal and against the registry. The fail routines write to a stream passed
 * in, which lets the tests capture the text, and return exit code 1.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/commandkit/Usage.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::commandkit {
namespace {

TEST(Usage, StrategyWordsFollowTheRegistry) {
  EXPECT_EQ(strategyUsage(), "[--strategy=ga|greedy|proportional|dispatch]");
  // Built from the registry, so a strategy added there shows up here in its place.
  std::string words = "[--strategy=ga";
  // The word ga is put in front by hand because the loop adds just the registry's labels, in
  // registry order and lower case.
  for (const optimizer::PlanStrategy* s : optimizer::PlanStrategyRegistry::all()) words += "|" + text::toLowerCase(s->label());
  EXPECT_EQ(strategyUsage(), words + "]");
}

TEST(Usage, FailRoutinesPrintTheMessageThenTheUsageLine) {
  // The message gets its own line before the usage line; failUsageOnly leaves that line out
  // entirely.
  std::ostringstream err;
  EXPECT_EQ(failCommand(Usage::mosaicGrid(), "--mosaic-id requires a mosaic id.", err), 1);
  EXPECT_EQ(err.str(),
            "--mosaic-id requires a mosaic id.\n"
            "Usage: Vesperline mosaic-grid --mosaic-id=<uuid> [--sensor-px=<width>x<height>] [--arcsec-per-px=<x>] "
            "<config.json>\n");
  std::ostringstream alone;
  EXPECT_EQ(failUsageOnly(Usage::nearbyTargets(), alone), 1);
  EXPECT_EQ(alone.str(),
            "Usage: Vesperline nearby-targets --at=\"<raDeg>|<decDeg>\" [--limit=<n>] <config.json> <out.json>\n");
}

}  // namespace
}  // namespace vesperline::commandkit

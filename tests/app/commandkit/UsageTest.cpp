#include <gtest/gtest.h>

#include <sstream>

#include "app/cli/CrashLog.h"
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
  for (const optimizer::PlanStrategy* s : optimizer::PlanStrategyRegistry::all()) words += "|" + text::toLowerCase(s->label());
  EXPECT_EQ(strategyUsage(), words + "]");
  EXPECT_NE(planUsage().find(" [--plan-selection=balanced|max-quality|max-utilization] " + strategyUsage() +
                             " [--horizon=<horizon.hrz>] "),
            std::string::npos);
  EXPECT_EQ(usageText(Command::PLAN), planUsage());
}

TEST(Usage, CommandWordsMatchExactly) {
  EXPECT_EQ(commandOfWord("set-target-state"), Command::SET_TARGET_STATE);
  EXPECT_EQ(commandOfWord("reserve-transit"), Command::RESERVE_TRANSIT);
  EXPECT_EQ(commandOfWord("Plan"), std::nullopt);
  EXPECT_EQ(commandOfWord("plan "), std::nullopt);
  EXPECT_EQ(commandOfWord(""), std::nullopt);
  for (Command c : allCommands()) EXPECT_EQ(commandOfWord(commandWord(c)), c);
}

TEST(Usage, FailRoutinesPrintTheMessageThenTheUsageLine) {
  std::ostringstream err;
  EXPECT_EQ(failMosaicGrid("--mosaic-id requires a mosaic id.", err), 1);
  EXPECT_EQ(err.str(),
            "--mosaic-id requires a mosaic id.\n"
            "Usage: Vesperline mosaic-grid --mosaic-id=<uuid> [--sensor-px=<width>x<height>] [--arcsec-per-px=<x>] "
            "<config.json>\n");
  std::ostringstream alone;
  EXPECT_EQ(failUsageOnly(Command::NEARBY_TARGETS, alone), 1);
  EXPECT_EQ(alone.str(),
            "Usage: Vesperline nearby-targets --at=\"<raDeg>|<decDeg>\" [--limit=<n>] <config.json> <out.json>\n");
}

TEST(CrashLog, TheErrorLogLivesInThePerUserFolder) {
  EXPECT_EQ(cli::CrashLog::logPath().filename(), "vesperline-err.log");
  EXPECT_EQ(cli::CrashLog::logPath().parent_path(), cli::perUserFolder());
  EXPECT_EQ(cli::perUserFolder().filename(), "vesperline");
}

}  // namespace
}  // namespace vesperline::commandkit

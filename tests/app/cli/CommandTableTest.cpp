/*
 * Checks the lookup from a command word to its table row, and where the error log is kept. The
 * lookup hands back a pointer into the table it was given, so the table must outlive the result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/cli/CommandTable.h"
#include "app/cli/CrashLog.h"
#include "app/commandkit/Usage.h"
#include "app/pipeline/PlanningFlags.h"

namespace vesperline::cli {
namespace {

namespace Usage = commandkit::Usage;

TEST(CommandTable, CommandWordsMatchExactly) {
  const std::vector<Command> table = commandTable();
  const Command* setTargetState = commandOfWord(table, "set-target-state");
  const Command* reserveTransit = commandOfWord(table, "reserve-transit");
  const Command* plan = commandOfWord(table, "plan");
  ASSERT_NE(setTargetState, nullptr);
  ASSERT_NE(reserveTransit, nullptr);
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(setTargetState->usage, Usage::setTargetState());
  EXPECT_EQ(reserveTransit->usage, Usage::reserveTransit());
  EXPECT_EQ(plan->usage, pipeline::planningUsage(pipeline::PLAN));
  // No folding of case, no trimming, and an empty word finds nothing.
  EXPECT_EQ(commandOfWord(table, "Plan"), nullptr);
  EXPECT_EQ(commandOfWord(table, "plan "), nullptr);
  EXPECT_EQ(commandOfWord(table, ""), nullptr);
  // Each word names its own row alone, and every row has a front end.
  for (const Command& c : table) {
    // Comparing addresses rather than words also catches a duplicate: the second of two rows with
    // one word would get the first row's address.
    EXPECT_EQ(commandOfWord(table, c.word), &c);
    EXPECT_TRUE(c.handler) << c.word;
  }
}

TEST(CrashLog, TheErrorLogLivesInThePerUserFolder) {
  // The folder part is compared with perUserFolder itself, so the test holds whatever the
  // machine's home is.
  EXPECT_EQ(CrashLog::logPath().filename(), "vesperline-err.log");
  EXPECT_EQ(CrashLog::logPath().parent_path(), perUserFolder());
  EXPECT_EQ(perUserFolder().filename(), "vesperline");
}

}  // namespace
}  // namespace vesperline::cli

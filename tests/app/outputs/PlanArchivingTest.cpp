/*
 * Checks archivePlan's give-up path: with the shared store switched off by a setting, the call
 * yields no value and leaves one explanatory line in the process-wide run diagnostics.
 */
#include "app/outputs/PlanArchiving.h"

#include <gtest/gtest.h>

#include "app/run/RunDiagnostics.h"
#include "support/settings/Settings.h"
#include "testing/TempDir.h"

namespace vesperline::outputs {
namespace {

TEST(PlanArchiving, ThePlanThatIsNotKeptIsToldInTheRunDiagnostics) {
  // Switched off, so the process's own per-user folder is never touched.
  settings::ScopedSetting off("vesperline.sharedStore.disabled", "true");
  testing::TempDir dir;
  // Collecting must be open before the call, since lines added outside a run are dropped.
  run::RunDiagnostics::instance().begin();
  EXPECT_EQ(archivePlan(dir.write("night.json", "{}"), "vesperline-plan", text::LocalDate{2025, 3, 14}, "out.json",
                        std::string("{}"), "ga"),
            std::nullopt);
  EXPECT_EQ(run::RunDiagnostics::instance().drain(),
            std::vector<std::string>{"Shared store: the plan archive copy of out.json not kept \u2014 this config has "
                                     "no shared store (see vesperline-err.log)."});
}

}  // namespace
}  // namespace vesperline::outputs

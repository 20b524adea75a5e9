/*
 * Checks that settings can be taken from arguments, read by type and overridden for a scope; both
 * tests clear the shared store first and last so no value leaks between them.
 */
#include <gtest/gtest.h>

#include "support/settings/Settings.h"

namespace vesperline::settings {
namespace {

TEST(Settings, LeadingDefinitionsAreTakenOffTheArguments) {
  clearAll();
  auto rest = takeFromArguments({"-D", "vesperline.replication.seed=42", "-Dvesperline.localStore.disabled=TRUE",
                                 "plan", "-D", "x=1"});
  // Taking stops at plan, so the later -D pair stays.
  EXPECT_EQ(rest, (std::vector<std::string>{"plan", "-D", "x=1"}));
  EXPECT_EQ(asInt64("vesperline.replication.seed"), 42);
  EXPECT_TRUE(asBool("vesperline.localStore.disabled", false));
  EXPECT_FALSE(get("x").has_value());
  EXPECT_EQ(asString("absent", "fallback"), "fallback");
  set("n", "12x");
  // A numeric prefix is not enough: 12x reads as no number.
  EXPECT_FALSE(asInt64("n").has_value());
  clearAll();
}

TEST(Settings, ScopedSettingRestoresTheEarlierValue) {
  clearAll();
  set("a", "1");
  {
    ScopedSetting s("a", "2");
    EXPECT_EQ(get("a"), "2");
  }
  EXPECT_EQ(get("a"), "1");
  clearAll();
}

}  // namespace
}  // namespace vesperline::settings

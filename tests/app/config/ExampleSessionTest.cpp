#include <gtest/gtest.h>

#include "app/config/ConfigJson.h"
#include "app/config/SessionConfig.h"
#include "support/files/Files.h"

namespace vesperline::config {
namespace {

// The example that run-example ships must stay a valid session config.
TEST(ExampleSession, TheBundledExampleDecodes) {
  const SessionConfig c = readJson<SessionConfig>(files::readFile("../examples/session.json"));
  EXPECT_EQ(c.nightDate, "2026-08-12");
  ASSERT_EQ(c.targets.size(), 5u);
  EXPECT_EQ(c.targets[0].filters.size(), 2u);
}

}  // namespace
}  // namespace vesperline::config

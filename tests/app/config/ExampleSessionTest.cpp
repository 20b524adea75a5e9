#include <gtest/gtest.h>

#include "app/config/ConfigJson.h"
#include "app/config/SessionConfig.h"
#include "support/files/Files.h"
#include "testing/TempDir.h"

namespace vesperline::config {
namespace {

// The example that run-example ships must stay a valid session config. Found beside the
// fixtures (examples/ is a sibling of tests/), so the test runs from any working folder.
TEST(ExampleSession, TheBundledExampleDecodes) {
  const SessionConfig c =
      readJson<SessionConfig>(files::readFile(testing::sourcePath("examples/session.json")));
  EXPECT_EQ(c.nightDate, "2026-08-12");
  ASSERT_EQ(c.targets.size(), 5u);
  EXPECT_EQ(c.targets[0].filters.size(), 2u);
}

}  // namespace
}  // namespace vesperline::config

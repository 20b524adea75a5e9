/*
 * Checks that version text loses only its outer whitespace, reads dev without a resource, and
 * comes from one lasting string object.
 */
#include "support/version/AppVersion.h"

#include <gtest/gtest.h>

namespace vesperline::version {
namespace {

TEST(Version, TheResourceTrimmedOrDev) {
  EXPECT_EQ(versionText(std::nullopt), "dev");
  EXPECT_EQ(versionText(" 1.14.2\r\n"), "1.14.2");
  EXPECT_EQ(versionText("\t2.0 beta\n\n"), "2.0 beta");
  EXPECT_FALSE(appVersion().empty());
  EXPECT_EQ(&appVersion(), &appVersion());
}

}  // namespace
}  // namespace vesperline::version

/*
 * Runs the update-target command in process on a config file in a temporary folder, with a fixed
 * clock and captured output streams, then reads the file back to check what was written.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/rewrite/ConfigEditCommands.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/TempDir.h"

namespace vesperline::rewrite {
namespace {

TEST(EditFrontEnd, UpdateTargetStampsTheContextsClock) {
  const vesperline::testing::TempDir dir;
  const auto cfg = dir.write("cfg.json", R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10",
    "targets": [{"name": "M31", "targetId": "t", "raDeg": 10, "decDeg": 40}]})");
  const FixedClock clock(text::Instant{1741208853, 125000000});  // 2025-03-05T21:07:33.125Z
  std::ostringstream out, err;
  const commandkit::CommandContext ctx{out, err, clock};
  // The panel keeps the stored centre, 10 and 40 degrees, and adds a rotation of 90. The offset is
  // therefore 0″, yet the panel still counts as moved.
  EXPECT_EQ(runUpdateTarget({"--target-name=M31", "--panel=10|40|90", cfg.string()}, ctx), 0) << err.str();
  EXPECT_EQ(out.str(), "Updated 'M31': 1 of 1 panel(s) moved. M31 0″ + rotation. No accepted subframes were affected.\n");
  const json::Value t = json::parse(files::readFile(cfg)).find("targets")->items().at(0);
  EXPECT_EQ(t.find("reviewedAtUtc")->text(), "2025-03-05T21:07:33.125Z");
  EXPECT_EQ(t.find("rotationAngleDeg")->text(), "90.0");
}

}  // namespace
}  // namespace vesperline::rewrite

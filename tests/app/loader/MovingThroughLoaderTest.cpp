#include <gtest/gtest.h>

#include <algorithm>

#include "app/loader/ConfigLoader.h"
#include "app/rules/moving/MovingTargets.h"
#include "support/text/Iso8601.h"
#include "testing/TempDir.h"

namespace vesperline::loader {
namespace {

TEST(MovingThroughLoader, FixtureConfigMotionsWindowsTargetsAndNotes) {
  const LoaderServices services = LoaderServices::standIns();
  LoadRequest request;
  request.configFile = testing::fixturePath("app/moving/moving-night.json");
  const LoadedSession loaded = loadSession(request, services);
  const ImagingSession& s = loaded.session;

  // Comets and asteroids are placed by their reservations, not built as targets; the
  // date-windowed galaxy is a plain target with its window.
  ASSERT_EQ(s.targets().size(), 1u);
  EXPECT_EQ(s.targets()[0]->displayName, "M 31");
  ASSERT_EQ(s.windows().size(), 1u);
  EXPECT_EQ(s.windows()[0], (TargetWindow{"t-m31", 1727740800, 1730419200}));

  // Ceres' 2020 elements are too old for the night: its motion is gone and its
  // reservation is refused through its host.
  ASSERT_EQ(s.motions().size(), 2u);
  EXPECT_EQ(s.motions()[0].targetId, "t-comet");
  EXPECT_NE(dynamic_cast<const TailOffsetTrack*>(s.motions()[0].model.get()), nullptr);
  EXPECT_EQ(s.motions()[1].targetId, "t-vesta");
  EXPECT_NE(dynamic_cast<const OrbitalTrack*>(s.motions()[1].model.get()), nullptr);
  ASSERT_EQ(s.reservations().size(), 3u);
  const Reservation& ceres = s.reservations()[0];
  EXPECT_EQ(ceres.id, "r-ceres");
  EXPECT_EQ(ceres.host, nullptr);
  EXPECT_EQ(ceres.hostName, "Ceres");
  ASSERT_TRUE(ceres.hostRefusal);
  EXPECT_EQ(*ceres.hostRefusal,
            "Ceres is left out of planning: its elements' epoch (2020-01-01) is 1,749 days before the planned night, "
            "more than the 180 days its position is known to hold for, so it may be degrees off. Refresh it in the "
            "app to fetch elements that cover the planned night");
  EXPECT_EQ(s.reservationWalls().verdicts.at(0).problemId, "host-refused");
  ASSERT_NE(s.reservations()[1].host, nullptr);
  EXPECT_EQ(s.reservations()[1].host->dso.type, "comet");
  EXPECT_EQ(s.reservations()[1].host->dso.catalog, "SBDB");

  // The notes in order: the plan's refusal, then the admission's refusal, then the
  // comet's frame offset (60' against a half diagonal of about 48.6').
  const auto& notes = loaded.planning.movingTargetNotes;
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes[0],
            "12P/Pons-Brooks is left out of planning: a comet or asteroid needs a targetId to be planned, and it has "
            "none.");
  EXPECT_EQ(notes[1], *ceres.hostRefusal + ".");
  EXPECT_EQ(notes[2].find("C/2023 A3: its frame offset, 60.0′ from the head, is more than half the frame's diagonal ("),
            0u);
  for (std::size_t i = 3; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].find("C/2023 A3: on the night of "), 0u) << notes[i];
  }

  // The Orbitals settings come from the config.
  EXPECT_TRUE(loaded.planning.movingExport.orbitalsInstalled);
  ASSERT_NE(loaded.planning.movingExport.identityOf("t-vesta"), nullptr);
  EXPECT_EQ(loaded.planning.movingExport.identityOf("t-vesta")->objectType, 2);
  EXPECT_EQ(loaded.planning.movingExport.identityOf("t-comet")->orbitalsName, "C/2023 A3 (Tsuchinshan-ATLAS)");
  EXPECT_EQ(loaded.planning.movingExport.identities.size(), 3u);
}

}  // namespace
}  // namespace vesperline::loader

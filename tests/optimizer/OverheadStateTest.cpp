/*
 * Pins down which overhead comes before the next frame and what booking each one does to the
 * clock. A shared starting state is altered by one condition at a time, then nextOverhead is asked
 * for a single answer, so a case with several overheads due shows which wins. The second test runs
 * the booking calls in sequence on one object, where each starts at the time the previous one left
 * behind.
 */
#include <gtest/gtest.h>

#include "optimizer/OverheadState.h"

namespace vesperline::optimizer {
namespace {

// The one overhead rule, shared by the night simulation and the visit timeline: its
// order (flip, autofocus, re-centering, dither) and the edges of each test.
OverheadState state() {
  // The minutes become 300 s for a flip, 60 s for a dither and 180 s for an autofocus, with
  // autofocus due again after 3600 s. The 1800 passed below acts as the re-centering interval in
  // seconds.
  OptimizationCriteria c;
  c.meridianFlipMinutes = 5;
  c.ditherMinutes = 1;
  c.autofocusMinutes = 3;
  c.autofocusIntervalHours = 1;
  c.autofocusPeriodicEnabled = true;
  c.autofocusOnFilterChange = true;
  c.slewCenterRotateMinutes = 4;
  OverheadState ov(c, 1800);
  ov.t = 10000;
  ov.lastAutofocusEpoch = 10000;
  ov.lastExposedFilter = 1;
  return ov;
}

TEST(OverheadState, NextOverheadInItsOrder) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas capture nothing; each one changes only
    // the state it is given.
    void (*set)(OverheadState&);
    std::int32_t filter;
    bool ditherDue;
    Overhead expected;
  };
  // Frames start at 10000 and last 300 s, so a transit counts after 10000 and up to 10300
  // inclusive. Autofocus is due at exactly 3600 s (10000 - 6400). Re-centering is due at 1800 s,
  // and a pending dither adds its 60 s: 10000 - 8260 + 60 = 1800.
  const Case cases[] = {
      {"nothing due", [](OverheadState&) {}, 1, false, Overhead::NONE},
      {"dither due", [](OverheadState&) {}, 1, true, Overhead::DITHER},
      {"transit inside the frame", [](OverheadState& o) { o.transitEpoch = 10300; }, 2, true, Overhead::MERIDIAN_FLIP},
      {"transit at the frame's end", [](OverheadState& o) { o.transitEpoch = 10300; }, 1, false, Overhead::MERIDIAN_FLIP},
      {"transit just after the frame", [](OverheadState& o) { o.transitEpoch = 10301; }, 1, false, Overhead::NONE},
      {"transit now is behind", [](OverheadState& o) { o.transitEpoch = 10000; }, 1, false, Overhead::NONE},
      {"filter change", [](OverheadState&) {}, 2, true, Overhead::AUTOFOCUS},
      {"first frame of the night", [](OverheadState& o) { o.lastExposedFilter = -1; }, 2, false, Overhead::NONE},
      {"periodic interval run out", [](OverheadState& o) { o.lastAutofocusEpoch = 6400; }, 1, true, Overhead::AUTOFOCUS},
      {"periodic interval not yet", [](OverheadState& o) { o.lastAutofocusEpoch = 6401; }, 1, false, Overhead::NONE},
      {"re-centering due",
       [](OverheadState& o) {
         o.recentering = true;
         o.recenterAnchor = 8200;
       },
       1, false, Overhead::RECENTER},
      {"re-centering due only counting the dither",
       [](OverheadState& o) {
         o.recentering = true;
         o.recenterAnchor = 8260;
       },
       1, true, Overhead::RECENTER},
      {"re-centering not due without the dither",
       [](OverheadState& o) {
         o.recentering = true;
         o.recenterAnchor = 8260;
       },
       1, false, Overhead::NONE},
      {"re-centering off for a fixed target", [](OverheadState& o) { o.recenterAnchor = 0; }, 1, false, Overhead::NONE},
  };
  for (const Case& c : cases) {
    // A fresh state for each case keeps one case's change from leaking into the next.
    OverheadState ov = state();
    c.set(ov);
    EXPECT_EQ(ov.nextOverhead(c.filter, 300, c.ditherDue), c.expected) << c.what;
  }
}

TEST(OverheadState, EachOverheadBooksItsTimeAndResetsWhatItOwes) {
  OverheadState ov = state();
  ov.startPlans(2);
  ov.recentering = true;
  ov.exposed(0, 1, 300);
  ov.exposed(1, 1, 300);
  // The anchor is the start of the first frame, and the second frame leaves it alone, so the
  // re-centering interval is measured from 10000.
  ASSERT_EQ(ov.recenterAnchor, 10000);
  ov.dither();
  EXPECT_EQ(ov.overheadStart, 10600);
  EXPECT_EQ(ov.overheadSec, 60);
  EXPECT_EQ(ov.t, 10660);
  EXPECT_FALSE(ov.wouldDither(0, 1));
  ov.autofocus(3);
  // Autofocus is dated by its end, 10660 + 180 = 10840, so its own duration does not count towards
  // the next interval. It also records the filter it was run for, so a frame in filter 3 is no
  // filter change.
  EXPECT_EQ(ov.lastAutofocusEpoch, 10840);
  EXPECT_EQ(ov.lastExposedFilter, 3);
  ov.recenter();
  EXPECT_EQ(ov.overheadSec, 60);  // a quarter of the slew, centre and rotate time
  EXPECT_FALSE(ov.recenterAnchor.has_value());
  ov.transitEpoch = 20000;
  ov.flip();
  EXPECT_EQ(ov.overheadSec, 300);
  // A flip consumes the transit, otherwise the same one could call for a second flip.
  EXPECT_FALSE(ov.transitEpoch.has_value());

  ov.reset();
  EXPECT_EQ(ov.t, 0);
  EXPECT_EQ(ov.lastExposedFilter, -1);
  EXPECT_EQ(ov.wallStop, OverheadState::NO_WALL);
  EXPECT_FALSE(ov.recentering);
  EXPECT_EQ(ov.flipSec, 300);  // durations stay
}

}  // namespace
}  // namespace vesperline::optimizer

/*
 * Checks the rules that turn a transit candidate into config entries, on values built in memory
 * with no files and no clock. The planet's name gives the host's name, and position or name then
 * finds that host among the targets; if there is none, a new target is made. A mosaic counts as
 * one host, so completion and frames left are judged over its panels. The notes tell the user
 * which hosts changed category, and the last test follows a candidate field by field into the
 * stored reservation.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/transits/TransitReserve.h"

namespace vesperline::transits {
namespace {

// Every planet sits at the same position whatever its name, so a test can place a target at a
// known distance from it.
transit::PlanetElements planet(const std::string& name, std::optional<std::string> host = std::nullopt) {
  transit::PlanetElements p;
  p.planetName = name;
  p.hostName = std::move(host);
  p.raDeg = 97.6366;
  p.decDeg = 29.6723;
  return p;
}

// A host name that is not blank wins, trimmed. Otherwise a final lower-case letter is dropped if a
// space or a digit stands before it: "WASP-12b" gives "WASP-12", but "Ab" and "Wolf" stay whole. A
// capital stays as well, as in "WASP-12 B", and a lone "b" is kept so that the name does not
// become empty.
TEST(TransitHost, NameOfDropsOnlyAPlanetLetter) {
  const std::pair<transit::PlanetElements, std::string> cases[] = {
      {planet("anything", std::string("  Kepler-7 ")), "Kepler-7"},
      {planet("WASP-12 b", std::string("   ")), "WASP-12"},
      {planet("WASP-12 b"), "WASP-12"},
      {planet("WASP-12b"), "WASP-12"},
      {planet("Kepler-10c"), "Kepler-10"},
      {planet(" 55 Cnc e "), "55 Cnc"},
      {planet("WASP-12 B"), "WASP-12 B"},
      {planet("XO-3"), "XO-3"},
      {planet("Wolf"), "Wolf"},
      {planet("Ab"), "Ab"},
      {planet("b"), "b"},
      {planet(""), ""},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(TransitHost::nameOf(p), want) << p.planetName;
}

TransitHostView fixed(const std::string& label, double raDeg, double decDeg) {
  return TransitHostView{label, raDeg, decDeg, std::nullopt, false};
}

TEST(TransitReserve, FindHostByPositionThenByName) {
  const transit::PlanetElements wasp = planet("WASP-12 b");
  const double ra = wasp.raDeg, dec = wasp.decDeg;
  // 30 arcseconds is about 0.0083 degrees, inside the one-arcminute radius. Offsets here are in
  // declination alone, so the separation equals the offset and needs no cosine factor.
  const double arcsec30 = 30.0 / 3600.0;
  // By position, whatever the name; a panel or a comet there is not the host.
  TransitHostView panel = fixed("M1", ra, dec + arcsec30);
  panel.mosaicId = "m";
  const TransitHostView comet{"C/2023 A3", std::nullopt, std::nullopt, std::nullopt, true};
  // The panel and the comet are passed over, and "Star" at index 2 is taken although "Other" lies
  // exactly on the planet: list order decides, not distance.
  auto m = TransitReserve::findHost({panel, comet, fixed("Star", ra, dec + arcsec30), fixed("Other", ra, dec)}, wasp);
  ASSERT_EQ(m.index, 2);
  EXPECT_NEAR(m.separationDeg, arcsec30, 1e-9);
  EXPECT_FALSE(m.namesakeElsewhere);

  // Exactly one arcminute is no match by position.
  m = TransitReserve::findHost({fixed("Star", ra, dec + 1.0 / 60.0)}, wasp);
  EXPECT_FALSE(m.index);
  EXPECT_FALSE(m.namesakeElsewhere);

  // By normalized name within a degree, a panel included.
  for (const char* label : {"wasp 12", "Wasp_12", "WASP--12", " wasp-012 "}) {
    // Half a degree is far outside the arcminute, so the name has to make the match. Case,
    // separators, outer spaces and leading zeros are all ignored, so " wasp-012 " equals
    // "WASP-12". The mosaic id, which rules out a match by position, does not matter here.
    TransitHostView named = fixed(label, ra, dec + 0.5);
    named.mosaicId = "m";
    m = TransitReserve::findHost({fixed("Far", ra, dec + 3), named}, wasp);
    ASSERT_EQ(m.index, 1) << label;
    EXPECT_NEAR(m.separationDeg, 0.5, 1e-9);
  }

  // The namesake 1.5 degrees away, or moving, is no host but is reported.
  m = TransitReserve::findHost({fixed("WASP-12", ra, dec + 1.5)}, wasp);
  EXPECT_FALSE(m.index);
  EXPECT_EQ(m.separationDeg, 0.0);
  EXPECT_TRUE(m.namesakeElsewhere);
  // This view has coordinates exactly on the planet and still does not match: the moving flag
  // alone rules it out.
  m = TransitReserve::findHost({TransitHostView{"wasp 12", ra, dec, std::nullopt, true}}, wasp);
  EXPECT_FALSE(m.index);
  EXPECT_TRUE(m.namesakeElsewhere);

  // Two inside the radius: the first in config order.
  EXPECT_EQ(TransitReserve::findHost({fixed("A", ra, dec + 0.001), fixed("B", ra, dec)}, wasp).index, 0);
  // Blank names: only an empty label matches by name.
  const transit::PlanetElements blank = planet("  ", std::string(""));
  EXPECT_EQ(TransitReserve::findHost({fixed("x", ra, dec + 0.5), fixed(" - ", ra, dec + 0.5)}, blank).index, 1);
}

TEST(TransitReserve, NewHostIsAnActiveStarWithoutRows) {
  // The name goes through the same rule as TransitHost::nameOf, so the planet letter is gone from
  // the new target.
  transit::PlanetElements p = planet("WASP-12 b");
  p.hostVMag = 11.6;
  const TargetConfig t = TransitReserve::newHostConfig(p, std::string("id-1"));
  EXPECT_EQ(t.name, "WASP-12");
  EXPECT_EQ(t.objectType, "*");
  EXPECT_EQ(t.magnitude, 11.6);
  // The config entry leaves catalogue and number unset, while the object built by newHostDso is
  // filed under "USER".
  EXPECT_FALSE(t.catalog);
  EXPECT_FALSE(t.id);
  EXPECT_TRUE(t.filters.empty());
  EXPECT_EQ(t.minimumImagingTimeMinutes, 60);
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.category, TargetCategory::ACTIVE);
  EXPECT_EQ(t.targetId, "id-1");
  EXPECT_EQ(TransitReserve::newHostDso(p).catalog, "USER");
}

// The id is derived from the name, so a test can name a host by "id-" plus its name. Targets with
// the same mosaic id form one group.
TargetConfig target(const std::string& name, TargetCategory category, std::optional<std::string> mosaicId = {},
                    std::optional<std::string> mosaicName = {}) {
  TargetConfig t;
  t.name = name;
  t.targetId = "id-" + name;
  t.category = category;
  t.mosaicId = std::move(mosaicId);
  t.mosaicName = std::move(mosaicName);
  return t;
}

TEST(TransitReserve, HostGroupRules) {
  std::vector<TargetConfig> targets{target("P1", TargetCategory::ACTIVE, "m"), target("P2", TargetCategory::ACTIVE, "m"),
                                    target("X", TargetCategory::ACTIVE, "other")};
  EXPECT_FALSE(TransitReserve::groupCompleted(targets, targets[0]));
  // P1 itself is still open. It counts as completed because P2 shares its mosaic, and X, in
  // another mosaic, has no say in that.
  targets[1].completedAtUtc = "2026-01-01T00:00:00Z";
  targets[2].completedAtUtc = "2026-01-01T00:00:00Z";
  EXPECT_TRUE(TransitReserve::groupCompleted(targets, targets[0]));
  // An equal copy of the host is not the host: only identity and the mosaic id count.
  const TargetConfig copy = target("Q", TargetCategory::ACTIVE);
  EXPECT_FALSE(TransitReserve::groupCompleted(targets, copy));

  // Bringing P1 back clears the mark on P2, since the whole group returns together. The outcome is
  // read from the returned list.
  const auto back = TransitReserve::bringBack(targets, targets[0]);
  EXPECT_FALSE(back[1].completedAtUtc);
  EXPECT_TRUE(back[2].completedAtUtc);  // another mosaic stays completed

  // Frames left: own rows with capacity, or the rows of the first template of that name.
  EXPECT_FALSE(TransitReserve::hasFramesLeft(targets, targets[0], {}));
  FilterConfig row;
  row.exposureSeconds = 60;
  row.planned = 10;
  // The rows are put on P2 while the question is asked for P1: frames left on any panel count for
  // the group.
  targets[1].filters = {row};
  EXPECT_TRUE(TransitReserve::hasFramesLeft(targets, targets[0], {}));
  targets[1].filters.clear();
  // With no rows of its own the panel falls back on its template. The name alone is not enough;
  // the template must be in the list passed and have rows with frames planned, here 5 of 60 s.
  targets[1].templateName = "T";
  EXPECT_FALSE(TransitReserve::hasFramesLeft(targets, targets[0], {}));  // no such template: nothing left
  ExposureTemplateConfig tpl;
  tpl.name = "T";
  TemplateFilterConfig trow;
  trow.exposureSeconds = 60;
  trow.planned = 5;
  tpl.filters = {trow};
  EXPECT_TRUE(TransitReserve::hasFramesLeft(targets, targets[0], {tpl}));
}

TEST(TransitReserve, HostMovedBroughtBackTickedAndDisabledTextsNameTheHost) {
  EXPECT_EQ(TransitReserve::movedTo("WASP-12", TargetCategory::PLANNED), "WASP-12 moved to Planned");
  EXPECT_EQ(TransitReserve::broughtBack("WASP-12", TargetCategory::ACTIVE), "WASP-12 brought back to Active");
  // The label is put in front as it is, so an empty one leaves the leading space.
  EXPECT_EQ(TransitReserve::tickedFor(""), " ticked for this transit");
  EXPECT_EQ(TransitReserve::disabledHostRefusal("X"),
            "X is disabled, so its transit would not be run. Enable it, then reserve again.");
}

TEST(TransitReserve, AlsoMovedNotesNameOtherHostsOnce) {
  const std::vector<TargetConfig> before{
      target("Host", TargetCategory::PLANNED, "hm"),      target("HostPanel", TargetCategory::PLANNED, "hm"),
      target("P1", TargetCategory::PLANNED, "m31", "M31"), target("P2", TargetCategory::PLANNED, "m31", "M31"),
      target("M42", TargetCategory::ACTIVE),
  };
  std::vector<TargetConfig> after = before;
  // Flips every category, so each target moves and what is missing from the notes was left out on
  // purpose.
  for (auto& t : after) t.category = t.category == TargetCategory::ACTIVE ? TargetCategory::PLANNED : TargetCategory::ACTIVE;
  // The id belongs to Host, so its whole mosaic "hm" is dropped, HostPanel included. The two M31
  // panels appear once under the mosaic's name. Moves to Active come before moves to Planned.
  EXPECT_EQ(TransitReserve::alsoMovedNotes(before, after, std::string("id-Host")),
            "; also moved to Active: M31; also moved to Planned: M42");
  EXPECT_EQ(TransitReserve::alsoMovedNotes(before, before, std::string("id-Host")), "");
  // Passes a separate copy, so equal values count as unchanged, not just the same list.
  EXPECT_EQ(TransitReserve::alsoMovedNotes(before, std::vector<TargetConfig>(before), std::string("id-Host")), "");
  // Without a host id nothing is dropped.
  EXPECT_EQ(TransitReserve::otherHostsMoved(before, after, std::nullopt, TargetCategory::ACTIVE),
            (std::vector<std::string>{"Host", "HostPanel", "M31"}));
}

// The window runs from 01:12 to 05:12, with ingress at 02:12, mid-transit at 02:42 and egress at
// 03:12. The baseline of 3600 s becomes 60 minutes in the entry.
transit::TransitCandidate candidate() {
  transit::TransitCandidate c;
  c.planet.elements = planet("WASP-12 b");
  c.planet.source = "ExoClock";
  c.planet.fetchedAtUtc = "2026-10-01T20:15:07Z";
  c.windowStartEpochSec = 1792545120;  // 2026-10-21T01:12:00Z
  c.windowEndEpochSec = 1792545120 + 4 * 3600;
  c.ingressEpochSec = c.windowStartEpochSec + 3600;
  c.midEpochSec = c.ingressEpochSec + 1800;
  c.egressEpochSec = c.midEpochSec + 1800;
  c.uncertaintySec = 12.2;
  c.baselineSec = 3600;
  return c;
}

TEST(TransitReserve, ReservationConfigEntry) {
  // The candidate keeps its default switches, so airmass limit and flip permission stay out of the
  // entry. The uncertainty of 12.2 s is rounded up to 13, and the ephemeris date is the date part
  // of the fetch time.
  transit::TransitCandidate c = candidate();
  ReservationConfig e = TransitReserve::reservationConfig(c, "host", std::nullopt, 30, std::string("R"), std::nullopt,
                                                          std::string("rid"));
  EXPECT_EQ(e.id, "rid");
  EXPECT_EQ(e.kind, "transit");
  EXPECT_EQ(e.windowStartUtc, "2026-10-21T01:12:00Z");
  EXPECT_EQ(e.windowEndUtc, "2026-10-21T05:12:00Z");
  EXPECT_EQ(e.predictedIngressUtc, "2026-10-21T02:12:00Z");
  EXPECT_EQ(e.ephemerisSource, "ExoClock");
  EXPECT_EQ(e.ephemerisDate, "2026-10-01");
  EXPECT_EQ(e.ephemerisUncertaintySec, 13);
  EXPECT_EQ(e.baselineMinutes, 60);
  EXPECT_EQ(e.filter, "R");  // the default filter without one given
  EXPECT_EQ(e.exposureSeconds, 30);
  EXPECT_FALSE(e.maxAirmass);
  EXPECT_FALSE(e.allowsMeridianFlip);
  EXPECT_FALSE(e.siteId);
  EXPECT_FALSE(e.darkSet);
  EXPECT_FALSE(e.maxExposureSec);  // a maximum of 0 is dropped without a stamp

  c.uncertaintySec.reset();
  // Switches that are off have to be written out: a limit of 100 for airmass and a flip allowed. A
  // filter given by the caller, V, goes before the default R, and an unknown uncertainty is stored
  // as 0.
  c.filters = transit::TransitFilters{false, false};
  e = TransitReserve::reservationConfig(c, "host", std::string("V"), std::nullopt, std::string("R"), std::nullopt,
                                        std::string("rid"), std::string("site-2"), 0);
  EXPECT_EQ(e.ephemerisUncertaintySec, 0);
  EXPECT_EQ(e.filter, "V");
  EXPECT_EQ(e.maxAirmass, 100.0);
  EXPECT_EQ(e.allowsMeridianFlip, true);
  EXPECT_EQ(e.siteId, "site-2");
  EXPECT_FALSE(e.maxExposureSec);
  EXPECT_FALSE(TransitReserve::reservationConfig(c, "h", {}, {}, {}, {}, std::string("r")).filter);

  // The dark set fills every control, as CameraControls::ALL asks, so a stamp can be made. With a
  // stamp a maximum of 0 is kept, -3 is raised to 0, and leaving it out takes 60 from the stamp.
  TransitDarkSetConfig d;
  d.gain = 1;
  d.offset = 2;
  d.readoutMode = 0;
  d.temperatureC = -10;
  d.exposures = std::vector<std::int32_t>{60};
  const auto stamp = timebound::TransitStamp::of(d, {}, {}, 60, {}, CameraControls::ALL);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(TransitReserve::reservationConfig(c, "h", {}, {}, {}, stamp, std::string("r"), {}, 0).maxExposureSec, 0);
  EXPECT_EQ(TransitReserve::reservationConfig(c, "h", {}, {}, {}, stamp, std::string("r"), {}, -3).maxExposureSec, 0);
  EXPECT_EQ(TransitReserve::reservationConfig(c, "h", {}, {}, {}, stamp, std::string("r")).maxExposureSec, 60);
  // A fresh id in the standard form when none is given.
  EXPECT_EQ(TransitReserve::reservationConfig(c, "h", {}, {}, {}, {}).id->size(), 36u);

}

}  // namespace
}  // namespace vesperline::transits

/*
 * Checks how a planning site is chosen from a config's site list, an optional point and an
 * optional horizon, and how the home site is mirrored at the top level. The point parser and the
 * distance texts come first, because the resolver's notes are built from both. The helpers then
 * make a two-site config whose top level agrees with its home entry. The tests copy it and change
 * a few fields, so an expected note or source can be traced to those changes. Most expectations
 * are exact texts, so a change of wording or rounding shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/config/SiteMirror.h"
#include "app/loader/SiteResolver.h"
#include "support/log/Log.h"

namespace vesperline::loader {

namespace {

// The table pairs each text with the outcome and, where it is accepted, the values expected. The
// bounds are inclusive, so 90,180 passes and 90.0001 does not. A decimal comma makes four parts
// out of "47,5,-122,25", which is refused rather than guessed at, and 1e999 is refused because it
// is too large for a double.
TEST(LoaderSiteNear, AcceptedAndRefusedForms) {
  struct Case {
    const char* text;
    bool ok;
    double lat;
    double lon;
    // Empty means that the text gave no third number, which differs from an elevation of 0.
    std::optional<double> elevation;
  };
  for (const Case& c : std::vector<Case>{
           {"47.5 , -122.25", true, 47.5, -122.25, std::nullopt},
           {"47.5,-122.25,120", true, 47.5, -122.25, 120.0},
           {"90,180", true, 90, 180, std::nullopt},
           {"+.5,-.5", true, 0.5, -0.5, std::nullopt},
           {"4.75e1,1E1", true, 47.5, 10, std::nullopt},
           {"47.5,-122.25,", false, 0, 0, {}},
           {"47.5", false, 0, 0, {}},
           {"47,5,-122,25", false, 0, 0, {}},
           {"90.0001,0", false, 0, 0, {}},
           {"0,-180.5", false, 0, 0, {}},
           {"1e999,0", false, 0, 0, {}},
           {"0x10,0", false, 0, 0, {}},
           {"nan,0", false, 0, 0, {}},
           {"10 km,0", false, 0, 0, {}},
           {"", false, 0, 0, {}},
       }) {
    const auto p = SiteNear::parse(c.text);
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    // A refused text leaves no value to dereference, so the comparison below must not be reached
    // for it.
    if (!c.ok) continue;
    EXPECT_EQ(*p, (SiteNear{c.lat, c.lon, c.elevation})) << c.text;
  }
  EXPECT_EQ(SiteNear::invalid("x"),
            "Invalid --site-near 'x' — expected <latitude>,<longitude>[,<elevation m>] in decimal degrees with '.' "
            "decimals, longitude east-positive, latitude -90..90 and longitude -180..180.");
  EXPECT_EQ((SiteNear{47.5, -122.25, std::nullopt}).text(), "47.5000, -122.2500");
  EXPECT_EQ((SiteNear{1, 2, std::nullopt}).debugText(), "SiteNear(latitude=1.0, longitude=2.0, elevationMeters=null)");
}

TEST(LoaderSiteNear, DistanceTexts) {
  // 5.25 is exact in binary, so this pins ties to round up; rounding half to even would give 5.2.
  EXPECT_EQ(kmText(5.25), "5.3 km");
  EXPECT_EQ(kmText(99.9), "99.9 km");
  // The number of decimals is chosen from the unrounded distance: 99.96 is below 100, so it keeps
  // one decimal even though it rounds to 100.0, while 100.0 itself has none.
  EXPECT_EQ(kmText(99.96), "100.0 km");
  EXPECT_EQ(kmText(100.0), "100 km");
  EXPECT_EQ(kmText(250.4), "250 km");
  // One degree of latitude on this sphere: pi x 12742.0176 / 360 = 111.1951 km.
  LocationConfig l;
  l.latitudeDeg = 1.0;
  EXPECT_NEAR(distanceKm(SiteNear{0, 0, std::nullopt}, l), 111.1951, 1e-3);
}

LocationConfig loc(double lat, double lon, std::string name = "") {
  LocationConfig l;
  l.latitudeDeg = lat;
  l.longitudeDeg = lon;
  // The zone differs from the computer zones that some tests pass in, so a result shows which of
  // the two was used.
  l.timezoneId = "UTC";
  l.siteName = std::move(name);
  return l;
}

SiteEntryConfig site(std::string id, std::string name, LocationConfig l) {
  SiteEntryConfig s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.location = std::move(l);
  return s;
}

// Two sites 40 km apart along a meridian; home is the first, mirrored at the top level.
SessionConfig twoSites() {
  // The top-level location repeats the home entry's values, so the mirror has no conflict to
  // report until a test changes one side. Criteria keep their defaults, which is where the 20.0°
  // Min Altitude in the expected notes comes from.
  SessionConfig c;
  c.location = loc(47.0, 8.0);
  c.nightDate = "2025-03-01";
  c.sites = std::vector<SiteEntryConfig>{site("home", "Backyard", loc(47.0, 8.0)),
                                         site("dark", "Dark site", loc(47.0 + 40.0 / 111.1949, 8.0))};
  c.homeSiteId = "home";
  return c;
}

// A point `km` north of (47, 8).
SiteNear northOf(double km) { return SiteNear{47.0 + km / (6371.0088 * 0.017453292519943295), 8.0, std::nullopt}; }

// The outcomes are a one-site config, a home without a point, no home and no point, a listed site
// near the point, and a point far from both sites. northOf uses the same sphere as distanceKm,
// about 111.195 km per degree, so 12 km north of 47 is 47 + 0.1079 = 47.1079.
TEST(LoaderSiteResolution, TheFiveOutcomes) {
  // 0 or 1 site: the config's site; a note only when the point is more than 10 km away.
  SessionConfig single = twoSites();
  // With the list and the home id gone, the top-level location is the one site left.
  single.sites.reset();
  single.homeSiteId.reset();
  ResolvedSite r = resolveSite(single, northOf(12), std::nullopt, "Europe/Zurich");
  EXPECT_EQ(r.source, "config");
  EXPECT_FALSE(r.siteId);
  EXPECT_EQ(r.notes, std::vector<std::string>{"--site-near (47.1079, 8.0000) is 12.0 km from this config's only site: "
                                              "a one-site config plans at its site."});
  EXPECT_TRUE(resolveSite(single, northOf(5.25), std::nullopt, "UTC").notes.empty());

  // 2+ sites, no point, a home.
  r = resolveSite(twoSites(), std::nullopt, std::nullopt, "UTC");
  EXPECT_EQ(r.siteId, "home");
  EXPECT_EQ(r.notes, std::vector<std::string>{"Planning at home site 'Backyard': no --site-near was given."});

  // 2+ sites, no point, no home.
  SessionConfig noHome = twoSites();
  noHome.homeSiteId.reset();
  r = resolveSite(noHome, std::nullopt, std::nullopt, "UTC");
  EXPECT_FALSE(r.siteId);
  ASSERT_EQ(r.notes.size(), 2u);  // the no-home mirror note, then the planning note
  EXPECT_EQ(r.notes[1], "Planning at the top-level site: no site is home, and no --site-near was given.");

  // A listed site within 10 km (the bound included).
  r = resolveSite(twoSites(), SiteNear{47.0 + 40.0 / 111.1949, 8.0 + 0.001, std::nullopt}, std::nullopt, "UTC");
  // The point lies 0.001° of longitude east of the dark site, about 0.075 km at this latitude,
  // which the note shows as 0.1 km.
  EXPECT_EQ(r.siteId, "dark");
  EXPECT_EQ(r.source, "config");
  EXPECT_NEAR(r.location.latitudeDeg, 47.0 + 40.0 / 111.1949, 1e-12);
  ASSERT_EQ(r.notes.size(), 1u);
  // rfind with position 0 can match at the start alone, so this tests the beginning of the note
  // and leaves its ending open.
  EXPECT_EQ(r.notes[0].rfind("Planning at site 'Dark site', 0.1 km from NINA's profile location.", 0), 0u);
  EXPECT_EQ(resolveSite(twoSites(), northOf(9.99999), std::nullopt, "UTC").siteId, "home");

  // None within 10 km: planned at the point, in the computer's zone.
  r = resolveSite(twoSites(), northOf(10.01), std::nullopt, "Europe/Berlin");
  // At 10.01 km the point is just past the bound from home and about 30 km from the dark site. The
  // distance still prints as 10.0 km, so the text alone does not show which side of the bound it
  // fell on.
  EXPECT_FALSE(r.siteId);
  EXPECT_EQ(r.source, "cli");
  EXPECT_EQ(r.location.timezoneId, "Europe/Berlin");
  // The stamp carries the point's own coordinates and no site id, so a plan made at the point is
  // not tied to a listed site.
  EXPECT_EQ(r.stamp(), (run::SiteStamp{std::nullopt, northOf(10.01).latitudeDeg, 8.0, "cli"}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0],
            "No site in this config is within 10 km of NINA's profile location (47.0900, 8.0000; the nearest, "
            "'Backyard', is 10.0 km away): planning there, in the rig computer's time zone (Europe/Berlin), against "
            "the Min Altitude of home site 'Backyard' (20.0°): NINA's profile gives no horizon.");
}

TEST(LoaderSiteResolution, HorizonLadder) {
  const HorizonProfile cli({{0, 10}, {180, 15}}, std::string("cli.hrz"));
  const HorizonProfile home({{0, 5}, {90, 25.5}, {180, 8}}, std::string("home.hrz"));
  SessionConfig c = twoSites();
  (*c.sites)[0].horizon = home;
  // The top level gets the same horizon as the home entry, so that the two stay in agreement and
  // the choice below is between the config and the command line.
  c.criteria.horizon = home;
  // Capture has to exist before the resolver runs, or the line about the two horizons would be
  // missed.
  log::Capture capture;
  ResolvedSite r = resolveSite(c, std::nullopt, cli, "UTC");
  EXPECT_EQ(r.horizon, home);
  EXPECT_EQ(r.horizonSource, "config");
  // The logged range is the lowest and highest altitude of the profile that won: 5, 25.5 and 8
  // give 5.0-25.5.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("Both the config and --horizon supplied a horizon; using the config's (3 points, "
                                    "5.0-25.5°)."),
            std::string::npos);
  // At the point the site's own horizon is dropped: the command line's serves.
  r = resolveSite(c, northOf(100), cli, "UTC");
  EXPECT_EQ(r.horizon, cli);
  EXPECT_EQ(r.horizonSource, "cli");
  EXPECT_NE(r.notes.back().find("against NINA's profile horizon."), std::string::npos);
  // A one-point profile is no horizon at any rung.
  r = resolveSite(twoSites(), northOf(100), HorizonProfile({{0, 10}}), "UTC");
  EXPECT_FALSE(r.horizon);
  EXPECT_FALSE(r.horizonSource);
}

TEST(LoaderSiteMirror, ConflictNotes) {
  SessionConfig c = twoSites();
  // The untouched config is the baseline: no notes, and saving changes nothing. The copies below
  // each start from it.
  EXPECT_TRUE(SiteMirror::conflicts(c).empty());
  EXPECT_EQ(SiteMirror::normalized(c), c);

  SessionConfig shared = c;
  (*shared.sites)[1].id = "home";
  EXPECT_EQ(SiteMirror::conflicts(shared),
            std::vector<std::string>{"This config lists 2 sites but its homeSiteId names 2 of them: no site is home, "
                                     "and saving mirrors none to the top level."});
  SessionConfig three = c;
  three.sites->push_back(site("x", "X", loc(0, 0)));
  three.homeSiteId.reset();
  EXPECT_NE(SiteMirror::conflicts(three)[0].find("lists 3 sites but names no home site"), std::string::npos);

  SessionConfig edited = c;
  // The comparison uses the full values while the note prints four decimals. 47.00001 therefore
  // counts as a difference although both sides read 47.0000.
  edited.location.latitudeDeg = 47.00001;
  edited.location.timezoneId = "Europe/Zurich";
  edited.forecastProviderId = "stub";
  (*edited.sites)[0].forecastProviderId = "none";
  (*edited.sites)[0].minAltitudeDeg = 25.0;
  edited.criteria.horizon = HorizonProfile({{0, 1}, {180, 2}});
  const auto notes = SiteMirror::conflicts(edited);
  // Five fields differ but four notes come back, since coordinates and time zone share the
  // location note. The order is fixed: location, forecast source, horizon, Min Altitude.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0], "The top-level location differs from home site 'Backyard' (coordinates 47.0000, 8.0000, home "
                      "47.0000, 8.0000; time zone): it was edited outside Vesperline, and saving writes the home "
                      "site's back over it.");
  EXPECT_EQ(notes[1].rfind("The top-level forecast source (stub) differs from home site 'Backyard''s (none)", 0), 0u);
  EXPECT_EQ(notes[2].rfind("The top-level custom horizon differs from home site 'Backyard''s", 0), 0u);
  EXPECT_EQ(notes[3].rfind("The top-level Min Altitude (20.0°) differs from home site 'Backyard''s (25.0°)", 0), 0u);

  SessionConfig linked = c;
  linked.linkedSiteId = "lib-1";
  linked.location.latitudeDeg = 10;  // skipped: the link note stands for the move
  const auto linkNotes = SiteMirror::conflicts(linked);
  ASSERT_EQ(linkNotes.size(), 1u);
  EXPECT_EQ(linkNotes[0].rfind("The top-level Sites Library link ('lib-1') differs from home site 'Backyard''s (none)", 0),
            0u);
}

TEST(LoaderSiteMirror, LabelsAtSiteAndSavedForm) {
  SiteEntryConfig e;
  // A fresh entry has nothing to be called by, so the label falls back to a fixed word.
  EXPECT_EQ(SiteMirror::labelOf(e), "'unnamed'");
  e.id = "";
  EXPECT_EQ(SiteMirror::labelOf(e), "''");
  // A name made of blanks is passed over, and the location's site name is taken ahead of the id.
  e.name = "  ";
  e.location = loc(1, 2, "Backyard");
  EXPECT_EQ(SiteMirror::labelOf(e), "'Backyard'");

  SessionConfig c = twoSites();
  c.criteria.horizon = HorizonProfile({{0, 1}, {180, 2}});
  c.linkedSiteId = "lib";
  // Moving to another entry replaces the location and clears the horizon and library link, because
  // values left from the old site would be wrong at the new one. Min Altitude stays at 20.0, and
  // the site list is carried along unchanged.
  const SessionConfig atDark = SiteMirror::atSite(c, (*c.sites)[1]);
  EXPECT_EQ(atDark.location, *(*c.sites)[1].location);
  EXPECT_FALSE(atDark.criteria.horizon);  // the entry has none
  EXPECT_FALSE(atDark.linkedSiteId);
  EXPECT_EQ(atDark.criteria.minAltitudeDeg, 20.0);
  EXPECT_EQ(atDark.sites, c.sites);

  SessionConfig one = c;
  // The home entry is the one that remains. A list of one is not saved as a list, so its home id
  // goes too.
  one.sites->resize(1);
  const SessionConfig saved = SiteMirror::normalized(one);
  EXPECT_FALSE(saved.sites);
  EXPECT_FALSE(saved.homeSiteId);
  EXPECT_FALSE(saved.linkedSiteId);
  SessionConfig noHome = c;
  noHome.homeSiteId.reset();
  // Without a home there is no entry to mirror from, so the horizon and link set at the top level
  // survive saving.
  EXPECT_EQ(SiteMirror::normalized(noHome), noHome);
}

}  // namespace
}  // namespace vesperline::loader

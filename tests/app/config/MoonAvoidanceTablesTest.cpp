/*
 * Checks how a moon profile gets the table that applies at a site and when it falls back to its
 * plain Lorentzian form. siteKeyOf picks the key, tableFor finds the table stored under it,
 * tableOf checks that table, and profileAt joins these steps for one profile. profileMapAt does
 * the same for a list, and forFilter then looks up one profile for one filter. A table that is
 * refused is reported through a warning callback, which the tests collect in a Recorder, so they
 * also prove when nothing is said.
 */
#include <gtest/gtest.h>

#include "app/config/MoonAvoidanceTables.h"

namespace vesperline {
namespace {

namespace Tables = MoonAvoidanceTables;

// A table that passes every check: one row per day of the lunation, two altitude bands.
MoonTableConfig soundTable(const std::string& siteKey, std::vector<std::string> filters = {"Ha", "OIII"}) {
  MoonTableConfig t;
  t.siteKey = siteKey;
  t.filters = std::move(filters);
  t.agesDays = std::vector<double>{};
  t.cells = std::vector<std::vector<std::optional<double>>>{};
  // Ages run from 0 to 29 with one row of cells each. The tests that need a bad table start from
  // this one and break a part of it.
  for (int day = 0; day < 30; ++day) {
    t.agesDays->push_back(day);
    t.cells->push_back({10.0, std::nullopt});
  }
  // One edge makes two altitude bands, which is why each row above holds two cells. Changing the
  // number of edges means changing the rows too.
  t.moonAltBandEdgesDeg = std::vector<double>{0.0};
  return t;
}

// Scale and altitude limits are left at their defaults, and the selection test relies on that when
// it expects 0 and -15.0.
MoonProfileConfig profile(const std::string& name, std::vector<MoonTableConfig> tables = {}) {
  MoonProfileConfig p{.name = name, .separationDeg = 60.0, .widthDays = 7.0};
  p.tables = std::move(tables);
  return p;
}

// A negative count leaves the list unset, while 0 stores an empty list. The two are different
// states of the config, and both are tested.
SessionConfig configWithSites(int sites) {
  SessionConfig c;
  if (sites >= 0) c.sites = std::vector<SiteEntryConfig>(static_cast<std::size_t>(sites));
  return c;
}

// Collects warnings in order. The callback from warn() holds a pointer to this object, so the
// Recorder must outlive every use of it.
struct Recorder {
  std::vector<std::string> lines;
  Tables::Warn warn() {
    return [this](const std::string& s) { lines.push_back(s); };
  }
};

// With no list, an empty list or a single site the key is "home", even when a site id such as
// "remote" is given. With two or more sites the key is the site id, and without an id there is
// none.
TEST(MoonAvoidanceTables, SiteKey) {
  struct Case {
    int sites;  // -1: no list
    const char* source;
    std::optional<std::string> siteId;
    std::optional<std::string> key;
  };
  for (const Case& c : std::vector<Case>{{-1, "config", std::nullopt, "home"},
                                         {0, "cli", std::nullopt, "home"},
                                         {1, "cli", "remote", "home"},
                                         {2, "cli", std::nullopt, std::nullopt},
                                         {2, "config", std::nullopt, std::nullopt},
                                         {2, "config", "remote", "remote"},
                                         {3, "config", "home", "home"}}) {
    EXPECT_EQ(Tables::siteKeyOf(configWithSites(c.sites), c.source, c.siteId), c.key) << c.sites << c.source;
  }
}

TEST(MoonAvoidanceTables, TableSelection) {
  Recorder r;
  // A sound table for the key applies; exact key comparison; the last matching table wins.
  auto home = Tables::profileAt(profile("NB", {soundTable("home")}), std::string("home"), r.warn());
  EXPECT_TRUE(home.table.has_value());
  EXPECT_EQ(home.name, "NB");
  EXPECT_EQ(home.relaxScale, 0);
  EXPECT_EQ(home.minAltDeg, -15.0);
  // These three lookups find no matching table: the case differs, the site differs, or there is no
  // key. That is a normal state, so none of them may warn, as the check on r.lines below confirms.
  EXPECT_FALSE(Tables::profileAt(profile("NB", {soundTable("Home")}), std::string("home"), r.warn()).table);
  EXPECT_FALSE(Tables::profileAt(profile("NB", {soundTable("home")}), std::string("remote"), r.warn()).table);
  EXPECT_FALSE(Tables::profileAt(profile("NB", {soundTable("home")}), std::nullopt, r.warn()).table);
  MoonTableConfig keyless = soundTable("x");
  // A table without a site key matches no site.
  keyless.siteKey.reset();
  EXPECT_FALSE(Tables::tableFor({keyless}, "x").has_value());
  EXPECT_TRUE(r.lines.empty());

  MoonTableConfig broken = soundTable("home");
  // One age with one row of two cells fits the single band edge, so the number of ages is the
  // fault that gets reported.
  broken.agesDays = std::vector<double>{3.0};
  broken.cells = std::vector<std::vector<std::optional<double>>>{{1.0, 2.0}};
  auto later = Tables::tableFor({soundTable("home", {"Ha"}), soundTable("home", {"OIII"})}, "home");
  EXPECT_EQ(later->filters, std::vector<std::string>{"OIII"});
  // A refused later table leaves the profile plain even though an earlier one is sound.
  auto refused = Tables::profileAt(profile("NB", {soundTable("home"), broken}), std::string("home"), r.warn());
  EXPECT_FALSE(refused.table);
  // The recorder is shared by the whole test, so a count of one also shows that the earlier calls
  // stayed silent.
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0],
            "moon profile 'NB': its moon table for site 'home' is ignored (it has fewer than two Moon ages); its "
            "Lorentzian plans there");
}

TEST(MoonAvoidanceTables, TableChecks) {
  // `spoil` damages one part of a sound table, and `problem` is the exact reason expected for it.
  struct Case {
    const char* what;
    std::function<void(MoonTableConfig&)> spoil;
    const char* problem;
  };
  const std::vector<Case> cases{
      {"no filters", [](MoonTableConfig& t) { t.filters.reset(); }, "it names no filter it was built from"},
      {"empty filters", [](MoonTableConfig& t) { t.filters = std::vector<std::string>{}; },
       "it names no filter it was built from"},
      {"no ages", [](MoonTableConfig& t) { t.agesDays.reset(); }, "it has no Moon ages"},
      {"no bands", [](MoonTableConfig& t) { t.moonAltBandEdgesDeg.reset(); }, "it has no Moon-altitude bands"},
      {"no cells", [](MoonTableConfig& t) { t.cells.reset(); }, "it has no cells"},
      {"a short row", [](MoonTableConfig& t) { t.cells->at(4) = {1.0}; },
       "a row does not have one cell per Moon-altitude band"},
  };
  for (const Case& c : cases) {
    MoonTableConfig t = soundTable("home");
    c.spoil(t);
    const auto built = Tables::tableOf(t);
    EXPECT_FALSE(built.table.has_value()) << c.what;
    EXPECT_EQ(built.problem, c.problem) << c.what;
  }
  // The unspoiled table passes, so each refusal above is caused by its own change.
  EXPECT_TRUE(Tables::tableOf(soundTable("home")).table.has_value());
}

TEST(MoonAvoidanceTables, ProfileMapAndFilters) {
  Recorder r;
  MoonTableConfig broken = soundTable("home");
  // An empty filter list is enough for the table to be refused, and so to warn if it is ever
  // checked.
  broken.filters = std::vector<std::string>{};
  // Two profiles named NB: one entry, at the first's place, holding the later one; only
  // the later one's table is checked.
  const auto map = Tables::profileMapAt(
      {profile("NB", {broken}), profile("BB"), profile("NB", {soundTable("home", {"Ha"})})}, std::string("home"),
      r.warn());
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].first, "NB");
  EXPECT_EQ(map[1].first, "BB");
  // Had the first NB been kept, its broken table would have been dropped with a warning. A table
  // here and an empty recorder show that the later profile replaced it before any check.
  EXPECT_TRUE(map[0].second.table.has_value());
  EXPECT_TRUE(r.lines.empty());

  EXPECT_TRUE(Tables::forFilter(map, std::string("NB"), "Ha")->table.has_value());
  const auto oiii = Tables::forFilter(map, std::string("NB"), "OIII");  // not covered: plain Lorentzian
  ASSERT_TRUE(oiii.has_value());
  EXPECT_FALSE(oiii->table.has_value());
  // The fallback drops the table but keeps the profile's own separation.
  EXPECT_EQ(oiii->separationDeg, 60.0);
  // Profile names are compared exactly, so "nb" finds nothing. No name at all gives no profile
  // either, which differs from a plain one.
  EXPECT_FALSE(Tables::forFilter(map, std::string("nb"), "Ha").has_value());
  EXPECT_FALSE(Tables::forFilter(map, std::nullopt, "Ha").has_value());

  // No key: every profile plain and no warning, even for malformed tables.
  const auto keyless = Tables::profileMapAt({profile("NB", {broken})}, std::nullopt, r.warn());
  EXPECT_FALSE(keyless[0].second.table.has_value());
  EXPECT_TRUE(r.lines.empty());
  // With the key, the same malformed table warns once.
  Tables::profileMapAt({profile("NB", {broken})}, std::string("home"), r.warn());
  EXPECT_EQ(r.lines.size(), 1u);
}

}  // namespace
}  // namespace vesperline

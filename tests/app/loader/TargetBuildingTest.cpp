/*
 * Checks how config targets become sky objects and then schedulable targets. A target's position
 * comes from its stored coordinates, from the catalog, or from the track of a moving body, and a
 * target that yields no usable position throws. The build step then takes the candidates, replaces
 * rows by a template where one is named, subtracts the frames already collected, and keeps an
 * index for matching ledger entries. A fake catalog records what it is asked, so the tests can
 * also prove that no lookup happened. The moving-target records are tied to the config objects
 * themselves, so a config must be complete and stay in place while they are used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/loader/ConfigLoader.h"
#include "app/loader/LoaderLog.h"
#include "support/log/Log.h"

namespace vesperline::loader {
namespace {

const Location SITE{47.5, -122.25, 0.0, std::string("America/Los_Angeles")};

// Both coordinates are set, so targets made here are resolved without the catalog.
TargetConfig fixed(const char* name, std::vector<FilterConfig> rows = {}) {
  TargetConfig t;
  t.name = name;
  t.raDeg = 10.0;
  t.decDeg = 20.0;
  t.filters = std::move(rows);
  return t;
}

// One row of 300 s exposures: 10 subframes ask for 3000 s, the figure the build test expects back.
FilterConfig rowL(std::int32_t subframes, std::int32_t accepted = 0) {
  FilterConfig r;
  r.type = FilterType("L");
  r.exposureSeconds = 300;
  r.subframes = subframes;
  r.accepted = accepted;
  return r;
}

class CountingCatalog final : public SkyCatalog {
 public:
  // Mutable because resolve is const in the interface, yet the fake has to record the call.
  mutable std::vector<std::string> asked;
  // A test can change this between calls, for instance to NaN, to imitate a reply without a usable
  // position.
  double dec = 31.0;
  std::optional<DeepSkyObject> resolve(const std::string& identifier) const override {
    // Recorded before the "nowhere" check, so a lookup that finds nothing is counted as well.
    asked.push_back(identifier);
    if (identifier == "nowhere") return std::nullopt;
    DeepSkyObject d;
    d.name = "looked-up";
    d.raDeg = 1.0;
    d.decDeg = dec;
    d.simbadMainId = "NAME " + identifier;
    return d;
  }
};

// A plan that gives every comet a track, whatever its motion says.
MovingPlan trackedPlan(const SessionConfig& config, const Location& site) {
  // The lists of the plan run in parallel with config.targets, so each pass of the loop must
  // append one element to every list, including a null track for a target that does not move.
  // Skipping one would shift the tracks of all later targets.
  MovingPlan p;
  for (const TargetConfig& t : config.targets) {
    const MovingSpec s = ConfigMovingTargets::movingSpec(t);
    p.specs.push_back(s);
    p.refusals.emplace_back();
    p.tracks.push_back(s.motion ? std::make_shared<OrbitalTrack>(
                                    OrbitalElements{2460600.5, 0.39, 1.0001, 139.1, 21.6, 308.5, 2460581.2}, site)
                                : nullptr);
    // Shares ownership of the track just added; it is not a second one.
    p.models.push_back(p.tracks.back());
    p.windowsBySpec.emplace_back();
  }
  return p;
}

TEST(LoaderSkyObjects, StoredLookedUpAndMoving) {
  SessionConfig config;
  TargetConfig stored = fixed("M 42");
  stored.simbadId = "M  42";
  // A declination without a right ascension is not a stored position, so this target has to go
  // through the catalog.
  TargetConfig onlyDec;
  onlyDec.simbadId = "NGC 7000";
  onlyDec.decDeg = 44.0;
  TargetConfig unnamed;
  unnamed.raDeg = 1.0;
  unnamed.decDeg = 2.0;
  unnamed.catalog = "ngc";
  unnamed.id = 7000;
  TargetConfig comet;
  comet.motion = MotionConfig{};
  comet.motion->kind = "comet";
  comet.motion->designation = "C/2023 A3";
  config.targets = {stored, onlyDec, unnamed, comet};
  // Built after config.targets is filled, because refusals and tracks are found through the
  // records in that list. Replacing the list later would break the match.
  const ConfigMovingTargets moving(config, SITE, 0);
  CountingCatalog catalog;

  EXPECT_EQ(dsoFor(config.targets[0], catalog, moving).simbadMainId, "M  42");
  EXPECT_TRUE(catalog.asked.empty());  // stored coordinates: never looked up
  const DeepSkyObject looked = dsoFor(config.targets[1], catalog, moving);
  EXPECT_EQ(catalog.asked, std::vector<std::string>{"NGC 7000"});
  // The target has no name of its own, so the catalog's main id is shown rather than the reply's
  // name, "looked-up".
  EXPECT_EQ(displayNameFor(config.targets[1], looked), "NAME NGC 7000");
  // The name is put together from catalog and number, with the catalog in capitals, while the
  // catalog field keeps the config's lower case.
  EXPECT_EQ(storedDso(config.targets[2])->name, "NGC 7000");
  EXPECT_EQ(storedDso(config.targets[2])->catalog, "ngc");
  try {
    dsoFor(config.targets[3], catalog, moving);
    // Reached when nothing was thrown; without it a missing exception would pass unnoticed.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'C/2023 A3' has no usable orbit");
  }
  TargetConfig nowhere;
  nowhere.name = "nowhere";
  EXPECT_THROW(dsoFor(nowhere, catalog, moving), std::runtime_error);
  catalog.dec = std::numeric_limits<double>::quiet_NaN();  // a reply without a position
  EXPECT_THROW(dsoFor(config.targets[1], catalog, moving), std::runtime_error);

  // The refusal belongs to the config's own record, not to an equal copy.
  EXPECT_TRUE(moving.refusalOf(config.targets[3]));
  const TargetConfig copy = config.targets[3];
  EXPECT_FALSE(moving.refusalOf(copy));
  EXPECT_EQ(ConfigMovingTargets::nameOnlyMovingDso(comet).name, "C/2023 A3");
  EXPECT_EQ(ConfigMovingTargets::nameOnlyMovingDso(comet).catalog, "SBDB");
  EXPECT_EQ(ConfigMovingTargets::movingSpec(TargetConfig{}).displayName, "An unnamed target");

  // The sky object is where the track places the body; a track that cannot place the
  // body gives no sky object.
  const ConfigMovingTargets withTracks(config, 0, trackedPlan(config, SITE));
  const DeepSkyObject placed = dsoFor(config.targets[3], catalog, withTracks);
  // Exact equality holds because both sides evaluate the same track at the same time, 0, the value
  // given to the constructor.
  EXPECT_EQ(placed.raDeg, withTracks.trackOf(config.targets[3])->positionAt(0).raDeg);
  DeepSkyObject at = ConfigMovingTargets::nameOnlyMovingDso(config.targets[3]);
  at.raDeg = 5.0;
  EXPECT_EQ(placedDso(config.targets[3], at).raDeg, 5.0);
  at.raDeg = std::numeric_limits<double>::infinity();
  EXPECT_THROW(placedDso(config.targets[3], at), std::runtime_error);
}

TEST(LoaderSkyObjects, RigField) {
  SessionConfig c;
  EXPECT_FALSE(fieldShortSideDegOf(c));
  c.optics = OpticsConfig{1000.0, 6248, 4176, 3.76, std::nullopt, std::nullopt};
  // The short side is 4176 px × 3.76 µm = 15.70176 mm. Over 1000 mm that is 0.01570176 rad, or
  // 0.899645°. The small-angle form is pinned here: 2·atan would give 0.899626°, outside the
  // tolerance.
  EXPECT_NEAR(*fieldShortSideDegOf(c), 0.899645, 1e-6);
  const auto optics = frameOpticsOf(c);
  ASSERT_TRUE(optics);
  // 206.265 × 3.76 / 1000 = 0.775556 arcseconds per pixel.
  EXPECT_NEAR(optics->arcsecPerPixel(), 0.775556, 1e-6);
  c.optics->reducerFactor = 0.8;
  EXPECT_EQ(frameOpticsOf(c)->focalLengthMm, 800.0);
  // A zero pixel size gives no optics at all rather than a scale of zero.
  c.optics->pixelSizeUm = 0.0;
  EXPECT_FALSE(frameOpticsOf(c));
}

// Owns everything that the build inputs point to. The pointers in `in` lead to members of this
// same object, so copying or moving it would leave them aimed at the old one.
struct Built {
  SessionConfig config;
  std::optional<ConfigMovingTargets> moving;
  CountingCatalog catalog;
  TargetBuildInputs in;

  explicit Built(SessionConfig c) : config(std::move(c)) {
    // Uses the member and not the parameter, which has been moved from by now and whose targets
    // would be different objects.
    moving.emplace(config, SITE, 0);
    in.config = &config;
    in.catalog = &catalog;
    in.moving = &*moving;
    for (const ExposureTemplateConfig& t : config.exposureTemplates) in.templates[t.name] = t;
  }
};

// Of the six targets, the disabled, planned and completed ones are no candidates, and Full is
// dropped because the ledger already holds its frames. Reviewed and Templated are left.
TEST(LoaderTargetBuilding, CandidatesIndexAndTonightsLines) {
  SessionConfig c;
  TargetConfig disabled = fixed(" Off  ", {rowL(10)});
  disabled.enabled = false;
  TargetConfig planned = fixed("Later", {rowL(10)});
  planned.category = TargetCategory::PLANNED;
  TargetConfig done = fixed("Done", {rowL(10)});
  done.completedAtUtc = "2025-01-01T00:00:00Z";
  TargetConfig full = fixed("Full", {rowL(10)});
  TargetConfig reviewed = fixed("Reviewed", {rowL(10)});
  TargetConfig templated = fixed("Templated", {rowL(10)});
  templated.templateName = "T";
  c.exposureTemplates = {ExposureTemplateConfig{"T", {TemplateFilterConfig{FilterType("R"), 2, 60}}}};
  c.targets = {disabled, planned, done, full, reviewed, templated};
  Built b(c);

  CollectedLedger previous;
  // 10 frames of 300 s match the 10 subframes Full asks for, so nothing remains to be planned.
  previous.entries = {CollectedEntry{"Full", "L", "2025-01-01", 10, 300, {}, {}}};
  CollectedLedger tonight;
  tonight.nightInProgress = "2025-03-01";
  tonight.entries = {CollectedEntry{"Reviewed", "L", "2025-03-01", 3, 300, {}, {}},
                     CollectedEntry{"Templated", "R", "2025-03-01", 0, 60, 0, {}}};
  log::Capture capture;
  // The callback decides whether tonight's frames may be credited to a target. It refuses
  // Reviewed, whose row then stays at 10 × 300 = 3000 s instead of losing the 900 s of its 3
  // frames.
  const BuiltTargets built = buildTargetsResolved(b.in, previous, false, tonight, [](const TargetConfig& t) {
    return *t.name != "Reviewed";
  });
  // Full is covered by the ledger; the template ignores the target's own rows.
  ASSERT_EQ(built.targets.size(), 2u);
  EXPECT_EQ(built.targets[0]->displayName, "Reviewed");
  EXPECT_EQ(built.targets[0]->filters[0].desiredIntegrationSeconds, 3000);  // tonight's not credited
  EXPECT_EQ(built.targets[1]->filters.size(), 1u);
  EXPECT_EQ(built.targets[1]->filters[0].filter.name(), "R");
  EXPECT_TRUE(built.tonightCredited.empty());  // Templated's tonight row holds no frame
  EXPECT_EQ(built.diagnostics, std::vector<std::string>{"'Reviewed': tonight's frames left to NINA's progress, not "
                                                        "subtracted from the ledger (it was reviewed during tonight)."});
  ASSERT_FALSE(capture.lines().empty());
  EXPECT_NE(capture.lines().back().find("'Reviewed': tonight's collected frames are left to NINA's progress file (it "
                                        "was reviewed during tonight)."),
            std::string::npos);
  // The index holds every config target; those not planned by their normalized name.
  EXPECT_EQ(built.ledgerIndex.byName().size(), 3u);
  EXPECT_TRUE(built.ledgerIndex.byName()[0].second.schedulable);
  const auto off = built.ledgerIndex.ownerOf(std::nullopt, "Off");
  EXPECT_FALSE(off);  // not planned: found only through a target id
  EXPECT_TRUE(b.catalog.asked.empty());

  // buildTargets never writes tonight's lines.
  EXPECT_EQ(buildTargets(b.in, CollectedLedger{}).size(), 3u);

  // Built took its own copy of c, so this change needs a new Built. An unknown template stops the
  // whole build instead of leaving out one target.
  c.targets[5].templateName = "Missing";
  Built missing(c);
  try {
    buildTargets(missing.in, CollectedLedger{});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Exposure template 'Missing' not found in config");
  }
}

}  // namespace
}  // namespace vesperline::loader

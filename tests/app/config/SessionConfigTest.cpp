/*
 * Covers the whole session config: reading, writing, equality, text form, type description and the
 * ids given to new targets. Most tests read a small text or a fixture, change or rewrite the
 * config and compare the result with a literal, a golden file or a second read. Two properties
 * matter most: a written config reads back as an equal one, and writing it again gives the same
 * bytes. The last test stands apart and checks the format of random ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "app/config/ConfigTesting.h"
#include "app/config/SessionConfig.h"
#include "testing/TempDir.h"

namespace vesperline {
namespace {

using testing::decodeErrorOf;
using testing::readConfigJson;
using testing::readFixture;

// Keys and the date are unquoted, which the reader accepts. The tests that use this text therefore
// rely on the lenient syntax as well.
const char* const MINIMAL = R"({location: {latitude: 1, longitude: 2}, nightDate: 2025-05-01, targets: []})";

TEST(SessionConfig, MinimalConfigWritesKeysOneToTwentyThree) {
  // Byte for byte: keys 1 to 23 in order with their defaults and nulls, the seven
  // built-in filter rows, none of keys 24 to 47, no line break after the last brace.
  const auto config = readConfigJson<SessionConfig>(readFixture("app/config/minimal-config.json"));
  const std::string written = config::writeJson(config);
  EXPECT_EQ(written, readFixture("app/config/minimal-config.golden.json"));
  // The golden comparison fixes the bytes; this one shows that those bytes also decode to the same
  // config.
  EXPECT_EQ(readConfigJson<SessionConfig>(written), config);
  const json::Value tree = json::parse(written);
  // Stops the test on a wrong count, since the checks below take the first and the last member.
  ASSERT_EQ(tree.members().size(), 23u);
  EXPECT_EQ(tree.members().front().first, "imagingSystemName");
  EXPECT_EQ(tree.members().back().first, "exposureVariants");
}

TEST(SessionConfig, LargeConfigSurvivesTheRoundTrip) {
  const auto config = readConfigJson<SessionConfig>(readFixture("app/config/observatory-config.json"));
  // What the file holds, as read.
  ASSERT_EQ(config.targets.size(), 4u);
  // signbit also sees the sign of a zero, which a comparison with 0.0 would not.
  EXPECT_TRUE(std::signbit(config.targets[0].rotationAngleDeg));
  // The field is optional, so this fails both for true and for a value lost in decoding.
  EXPECT_EQ(config.targets[2].motion->elements->nonGravitational, false);
  EXPECT_EQ(config.criteria.filterPreferenceRules.size(), 2u);  // the HUMIDITY rule is gone
  EXPECT_TRUE(config.criteria.autofocusOnFilterChange);          // quoted boolean
  EXPECT_EQ(config.orbitalsInstalled, true);
  EXPECT_EQ(config.moonProfiles[0].tables[0].cells->at(13)[2], std::nullopt);
  EXPECT_EQ(config.reservations->at(1).exposures->size(), 3u);
  // An empty list is not the same as no list: an absent value would compare unequal here.
  EXPECT_EQ(config.cameraLacks, std::vector<std::string>{});
  EXPECT_FALSE(config.sites->at(1).minAltitudeDeg.has_value());
  EXPECT_EQ(config.filterDefinitions.size(), 8u);

  const std::string once = config::writeJson(config);
  const auto again = readConfigJson<SessionConfig>(once);
  EXPECT_EQ(again, config);
  // Equality alone would not notice a hash that depends on something the round trip changes.
  EXPECT_EQ(codec::hashOf(again), codec::hashOf(config));
  EXPECT_EQ(config::writeJson(again), once);  // the encoding is stable on its own output
  EXPECT_EQ(once.find("desktopWindowLayout"), std::string::npos);  // unknown keys are not produced
}

TEST(SessionConfig, MissingRequiredKeysAreNamedTogether) {
  EXPECT_EQ(decodeErrorOf<SessionConfig>(R"({"location": {"latitude": 1, "longitude": 2}})"),
            "SessionConfig is missing the required keys nightDate, targets");
  EXPECT_EQ(decodeErrorOf<SessionConfig>("{}"), "SessionConfig is missing the required keys location, nightDate, targets");
  // The key that holds the faulty object is put in front of the message, so the user can see which
  // section is wrong.
  EXPECT_EQ(decodeErrorOf<SessionConfig>(
                R"({"location": {"latitude": 1}, "nightDate": "2025-05-01", "targets": [{"filters": [{}]}]})"),
            "location: LocationConfig is missing the required key longitude");
}

// Null is accepted for keys whose value is optional and refused for those that have a default or
// hold a list of plain values. A null inside a list of targets or of names is refused too.
TEST(SessionConfig, NullsPerKey) {
  struct Case {
    const char* key;
    const char* value;
    bool decodes;
  };
  for (const Case& c : std::vector<Case>{{"gaGenerations", "null", false},
                                         {"moonProfiles", "null", false},
                                         {"criteria", "null", false},
                                         {"filterDefinitions", "null", false},
                                         {"imagingSystemName", "null", false},
                                         {"optics", "null", true},
                                         {"planNights", "null", true},
                                         {"sites", "null", true},
                                         {"dispatchScoring", "null", true},
                                         {"astrosphericApiKey", "null", true},
                                         {"reservations", "null", true},
                                         {"targets", "[null]", false},
                                         {"targetPriorityOrder", "[\"M 31\", null]", false}}) {
    // The three required keys are always given, so whether decoding succeeds depends on the key
    // and value added at the end.
    const std::string text = std::string(R"({"location": {"latitude": 1, "longitude": 2}, "nightDate": "2025-05-01",
                                              "targets": [], ")") + c.key + "\": " + c.value + "}";
    EXPECT_EQ(decodeErrorOf<SessionConfig>(text).empty(), c.decodes) << c.key << ": " << c.value;
  }
}

TEST(SessionConfig, LenientSyntaxDecodesLikeTheQuotedForm) {
  const auto lenient = readConfigJson<SessionConfig>(MINIMAL);
  const auto quoted = readConfigJson<SessionConfig>(
      R"({"location": {"latitude": 1, "longitude": 2}, "nightDate": "2025-05-01", "targets": []})");
  EXPECT_EQ(lenient, quoted);
  EXPECT_EQ(lenient.nightDate, "2025-05-01");
  const auto installed = readConfigJson<SessionConfig>(
      R"({location: {latitude: 1, longitude: 2}, nightDate: 2025-05-01, targets: [], orbitalsInstalled: "true"})");
  EXPECT_EQ(installed.orbitalsInstalled, true);
}

TEST(SessionConfig, PresentOnlyKeysAndListsThatAreValues) {
  auto config = readConfigJson<SessionConfig>(MINIMAL);
  EXPECT_EQ(config.filterDefinitions, FilterDefinitionConfig::builtins());
  EXPECT_NE(config::writeJson(config).find("\"SII\""), std::string::npos);  // equal to the default, still written

  // The list is absent in the minimal text and its key must not appear. Once it is set, even to an
  // empty list, the key is written.
  EXPECT_EQ(config::writeJson(config).find("reservations"), std::string::npos);
  config.reservations = std::vector<ReservationConfig>{};
  config.sites = std::vector<SiteEntryConfig>{};
  const std::string written = config::writeJson(config);
  // This writer puts a space after the colon, unlike compactOf, so the searched text needs it as
  // well.
  EXPECT_NE(written.find("\"reservations\": []"), std::string::npos);
  EXPECT_NE(written.find("\"sites\": []"), std::string::npos);
  EXPECT_EQ(written.find("homeSiteId"), std::string::npos);
}

TEST(SessionConfig, EqualityHashAndMaskedText) {
  auto a = readConfigJson<SessionConfig>(
      R"({location: {latitude: 1, longitude: 2}, nightDate: 2025-05-01, astrosphericApiKey: k3y-s3cret,
          targets: [{name: A}, {name: B}]})");
  // A full copy, so the lines below show the effect of one change at a time.
  auto b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<SessionConfig>{}(a), std::hash<SessionConfig>{}(b));
  std::swap(b.targets[0], b.targets[1]);
  EXPECT_NE(a, b);  // order of targets counts

  b = a;
  // Equality here differs from == on doubles in both directions: NaN equals NaN whatever its sign,
  // while 0.0 and -0.0 are different values. Hashes must follow the same rule, or equal configs
  // would hash apart.
  a.gaMutationProbability = std::nan("");
  b.gaMutationProbability = -std::nan("");
  EXPECT_EQ(a, b);  // one NaN
  EXPECT_EQ(std::hash<SessionConfig>{}(a), std::hash<SessionConfig>{}(b));
  a.gaMutationProbability = 0.0;
  b.gaMutationProbability = -0.0;
  EXPECT_NE(a, b);

  const std::string text = codec::textOf(a);
  EXPECT_EQ(text.rfind("SessionConfig(imagingSystemName=, telescopeName=, cameraName=, optics=null, ", 0), 0u);
  // The text form can end up in places where the key must not be shown, so it carries a fixed mask
  // instead of the value.
  EXPECT_EQ(text.find("k3y-s3cret"), std::string::npos);
  EXPECT_NE(text.find("astrosphericApiKey=****"), std::string::npos);
}

TEST(SessionConfig, NonFiniteNumbersAreNotWritten) {
  auto config = readConfigJson<SessionConfig>(MINIMAL);
  config.location.elevationMeters = std::numeric_limits<double>::infinity();
  // JSON has no form for infinity. The writer throws instead of producing a file that could not be
  // read back.
  EXPECT_THROW(config::writeJson(config), codec::EncodeError);
}

// Collects the name of every record type reachable from `d`.
void recordNames(const codec::TypeRef& d, std::set<std::string>& out) {
  // Only records are noted, but the walk goes on through fields and list elements of any kind, so
  // records inside lists are found too. It keeps no track of types already visited and ends
  // because no description contains itself.
  if (d->kind == codec::TypeDescription::Kind::RECORD) out.insert(d->name);
  for (const auto& [key, field] : d->fields) recordNames(field, out);
  if (d->element) recordNames(d->element, out);
}

TEST(SessionConfig, TypeDescriptionReachesEveryNestedRecord) {
  const codec::TypeRef root = SessionConfig::codec().describe();
  // Positions count from 0, so fields[8] is the ninth key and fields[46] the last of 47. A key
  // added or moved changes the numbers below.
  ASSERT_EQ(root->fields.size(), 47u);
  EXPECT_EQ(root->fields[8].first, "targets");
  EXPECT_EQ(root->fields[8].second->kind, codec::TypeDescription::Kind::LIST);
  EXPECT_EQ(root->fields[8].second->element->name, "TargetConfig");
  // An optional record is described as the record itself with a nullable mark, not as a wrapper,
  // so its name can still be read directly.
  EXPECT_TRUE(root->fields[3].second->nullable);  // optics
  EXPECT_EQ(root->fields[3].second->name, "OpticsConfig");
  EXPECT_EQ(root->fields[46].first, "cameraSensor");

  std::set<std::string> names;
  recordNames(root, names);
  for (const char* name :
       {"TargetConfig", "FilterConfig", "TemplateFilterConfig", "VariantFilterConfig", "MoonProfileConfig",
        "ExposureTemplateConfig", "ExposureVariantConfig", "FilterDefinitionConfig", "ReservationConfig",
        "ComparisonStarConfig", "VisitExposureConfig", "DispatchRuleWeight", "SiteEntryConfig", "MoonTableConfig",
        "OpticsConfig", "DispatchScoringConfig", "CriteriaConfig", "LocationConfig", "SiteClimateProfileConfig",
        "MotionConfig", "OrbitalElementsConfig", "TailOffsetConfig", "CountsPose", "TransitComparisonsConfig",
        "ComparisonProposalConfig", "TransitDarkSetConfig", "HorizonProfile", "FilterPreferenceRule"}) {
    // Checks that these names are present, not that there are no others, so a new record type does
    // not break the test.
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

TEST(NewTargetId, RandomVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = newTargetId();
    // 32 hex digits and 4 hyphens make 36. A shorter id has to stop the test, because fixed
    // positions are read below.
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        // Upper-case hex digits fail here; ids are lower case.
        EXPECT_NE(std::string("0123456789abcdef").find(id[k]), std::string::npos) << id;
      }
    }
    // The first digit of the third group is the version, which is 4 for random ids.
    EXPECT_EQ(id[14], '4') << id;
    // The first digit of the fourth group carries the variant in its top two bits, 10 in binary,
    // which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 64 entries mean that no id came up twice.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace vesperline

/*
 * Checks how a config's list of schema features is brought in line with what the config really
 * uses, and how features unknown to the program are reported. stamped returns a copy in which
 * unused known features are dropped, used ones that were missing are appended, and unknown names
 * are left in place. unknownIn picks out the names outside a given set, and the two message
 * functions turn them into the text shown to the user.
 */
#include <gtest/gtest.h>

#include "app/config/ConfigTesting.h"
#include "app/config/SchemaFeatures.h"

namespace vesperline {
namespace {

using Names = std::vector<std::string>;

// nullopt leaves the key out of the config, while an empty list keeps it there with no entries.
// Stamping preserves that difference.
SessionConfig configWith(std::optional<Names> features) {
  SessionConfig c;
  c.nightDate = "2025-05-01";
  c.schemaFeatures = std::move(features);
  return c;
}

TEST(SchemaFeatures, StampingTable) {
  const SiteEntryConfig site{.id = "a"};
  TargetConfig moving;
  // An empty motion object already counts as using the feature; what matters is that it is
  // present.
  moving.motion = MotionConfig{};
  struct Case {
    const char* what;
    SessionConfig config;
    std::optional<Names> stamped;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing used, no key", configWith(std::nullopt), std::nullopt});
  cases.push_back({"nothing used, explicit empty list", configWith(Names{}), Names{}});
  {
    auto c = configWith(Names{"sites", "future-x"});
    // A single site does not count as using the feature, so "sites" goes, while the unknown
    // "future-x" is left alone.
    c.sites = std::vector<SiteEntryConfig>{site};
    cases.push_back({"one site drops sites", c, Names{"future-x"}});
    // The case pushed above holds its own copy of c, so adding a second site here does not alter
    // it.
    c.sites->push_back(site);
    cases.push_back({"two sites keep it", c, Names{"sites", "future-x"}});
  }
  {
    auto c = configWith(Names{"future-x"});
    c.reservations = std::vector<ReservationConfig>{ReservationConfig{}};
    c.targets = {moving};
    cases.push_back({"appended in table order", c, Names{"future-x", "reservations", "motion"}});
  }
  {
    auto c = configWith(Names{"motion", "motion"});
    c.targets = {moving};
    cases.push_back({"a used duplicate stays", c, Names{"motion", "motion"}});
    // Stamping removes both entries and leaves the list empty, so the key goes too. A list that
    // was empty from the start is kept, as in the second case.
    c.targets = {TargetConfig{}};
    cases.push_back({"an unused duplicate goes, and the key with it", c, std::nullopt});
  }
  {
    auto c = configWith(std::nullopt);
    c.reservations = std::vector<ReservationConfig>{};
    cases.push_back({"an empty reservation list is not used", c, std::nullopt});
    ReservationConfig r;
    // The binning sits inside a reservation here, so this one object brings in two features.
    r.darkSet = TransitDarkSetConfig{.binning = 2};
    c.reservations = std::vector<ReservationConfig>{r};
    cases.push_back({"a reservation dark set binned 2", c, Names{"reservations", "transit-binning"}});
  }
  {
    auto c = configWith(std::nullopt);
    // Binning 1 does not count as use; the feature starts to count at 2.
    c.transitBinning = 1;
    cases.push_back({"root binning 1", c, std::nullopt});
    c.transitBinning = 2;
    cases.push_back({"root binning 2", c, Names{"transit-binning"}});
    // Cleared so that the dark set alone has to trigger the feature.
    c.transitBinning.reset();
    c.transitDarkSet = TransitDarkSetConfig{.binning = 3};
    cases.push_back({"root dark set binned 3", c, Names{"transit-binning"}});
  }
  for (const Case& c : cases) {
    const SessionConfig out = SchemaFeatures::stamped(c.config);
    EXPECT_EQ(out.schemaFeatures, c.stamped) << c.what;
    // Putting the input's feature list back makes the copy equal to the input, unless stamping
    // touched some other field.
    SessionConfig rest = out;
    rest.schemaFeatures = c.config.schemaFeatures;
    EXPECT_EQ(rest, c.config) << c.what << ": no other key changes";
  }
}

TEST(SchemaFeatures, UnknownFeaturesAndTheRefusal) {
  EXPECT_TRUE(SchemaFeatures::unknownIn(std::nullopt, SchemaFeatures::knownSet()).empty());
  // Known names are skipped, and a repeated unknown name is reported once, at its first place.
  EXPECT_EQ(SchemaFeatures::unknownIn(Names{"x", "reservations", "x", "y"}, SchemaFeatures::knownSet()),
            (Names{"x", "y"}));
  // The known set is an argument, so "motion" counts as unknown when the caller passes only
  // "sites".
  EXPECT_EQ(SchemaFeatures::unknownIn(Names{"sites", "motion"}, {"sites"}), (Names{"motion"}));
  EXPECT_EQ(SchemaFeatures::cliRefusal({"x", "y"}, "C:\\cfg\\session.json"),
            "This config uses features from a newer Vesperline (x, y) \u2014 update Vesperline to edit it. "
            "Nothing was written to C:\\cfg\\session.json.");
  EXPECT_EQ(SchemaFeatures::readOnlyMessage({"a"}),
            "This config uses features from a newer Vesperline (a) \u2014 update Vesperline to edit it.");
  // This order is also the one in which stamping appends missing features.
  EXPECT_EQ(SchemaFeatures::known(), (Names{"reservations", "motion", "sites", "transit-binning"}));
}

}  // namespace
}  // namespace vesperline

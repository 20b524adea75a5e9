/*
 * Checks two kinds of value: filter plans, and the camera controls that take unsupported settings
 * out of a dark set. A plan gets its role from its filter's name and computes subframes,
 * completion and planned seconds on demand. Its role, moon profile and second counters are working
 * fields: they stay out of equality and hash, and copy() resets them. Applying controls yields a
 * changed set and leaves the shared input as it was.
 */
#include <gtest/gtest.h>

#include "model/CameraControls.h"
#include "model/FilterPlan.h"

namespace vesperline {
namespace {

// The defaults give 3600 / 300 = 12 desired subframes and a completion of 5 / 20 = 0.25, which the
// tests below vary one input at a time or rely on.
FilterPlan plan(const char* filter, int desired = 3600, int exposure = 300, int planned = 20, int accepted = 5) {
  return FilterPlan(FilterType(filter), desired, exposure, 100, 10, 3, planned, accepted);
}

TEST(FilterPlan, StartsWithTheBuiltInRole) {
  EXPECT_EQ(plan("Ha").filterRole, FilterRole::NARROWBAND);
  EXPECT_EQ(plan("L").filterRole, FilterRole::LUMINANCE);
  EXPECT_EQ(plan("G").filterRole, FilterRole::BROADBAND);
  // Names match by exact case, so "ha" is not "Ha" and falls through to OTHER.
  EXPECT_EQ(plan("ha").filterRole, FilterRole::OTHER);
  EXPECT_EQ(plan("V").filterRole, FilterRole::OTHER);
  EXPECT_EQ(plan("V").acceptedSeconds, 0);
  EXPECT_FALSE(plan("V").moonProfile);
}

TEST(FilterPlan, DerivedValues) {
  struct Case {
    int desired, exposure, planned, accepted;
    int subframes;
    double completion;
  };
  // Subframes truncate: 3599 / 300 gives 11, and a negative request stays negative, -600 / 300 =
  // -2. Completion is held between 0 and 1, so 30 of 20 gives 1 and -5 of 20 gives 0; with nothing
  // planned it is 0.
  for (const Case& c : {Case{3599, 300, 0, 7, 11, 0.0}, Case{3600, 300, 20, 30, 12, 1.0}, Case{0, 60, 20, 5, 0, 0.25},
                        Case{-600, 300, 20, -5, -2, 0.0}, Case{3600, 0, 20, 5, 0, 0.25},  // zero exposure: no frames
                        Case{INT32_MIN, -1, 1, 1, 0, 1.0}}) {                           // and no overflow either
    const FilterPlan p = plan("R", c.desired, c.exposure, c.planned, c.accepted);
    EXPECT_EQ(p.desiredSubframes(), c.subframes) << c.desired << "/" << c.exposure;
    EXPECT_EQ(p.completionFraction(), c.completion) << c.accepted << " of " << c.planned;
  }

  // 60000 * 100000 exceeds 32 bits, so the product has to be formed in 64. A stored plannedSeconds
  // wins only when positive: 1 is returned as it is, while -5 falls back to the product.
  FilterPlan big = plan("L", 0, 60000, 100000, 0);
  EXPECT_EQ(big.plannedSecondsOrDerived(), 6'000'000'000LL);
  big.plannedSeconds = 1;
  EXPECT_EQ(big.plannedSecondsOrDerived(), 1);
  big.plannedSeconds = -5;
  EXPECT_EQ(big.plannedSecondsOrDerived(), 6'000'000'000LL);
}

TEST(FilterPlan, WorkingFieldsStayOutOfEqualityAndCopy) {
  FilterPlan a = plan("V");
  FilterPlan b = plan("V");
  b.filterRole = FilterRole::PHOTOMETRIC;
  b.moonProfile = std::make_shared<const MoonAvoidanceProfile>(MoonAvoidanceProfile{.name = "narrow"});
  b.acceptedSeconds = 600;
  b.plannedSeconds = 1200;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<FilterPlan>{}(a), std::hash<FilterPlan>{}(b));

  // copy() works the role out from "V" again, so the PHOTOMETRIC set above is dropped along with
  // the other working fields.
  const FilterPlan c = b.copy();
  EXPECT_EQ(c, b);
  EXPECT_EQ(c.filterRole, FilterRole::OTHER);
  EXPECT_FALSE(c.moonProfile);
  EXPECT_EQ(c.acceptedSeconds, 0);
  EXPECT_EQ(c.plannedSeconds, 0);

  // Fields named in the argument replace the old ones and the rest carry over, such as the 300
  // second exposure. The role follows the new filter.
  const FilterPlan d = b.copy({.filter = FilterType("Ha"), .desiredIntegrationSeconds = 60, .readoutMode = 2});
  EXPECT_EQ(d.filter, FilterType("Ha"));
  EXPECT_EQ(d.filterRole, FilterRole::NARROWBAND);
  EXPECT_EQ(d.desiredIntegrationSeconds, 60);
  EXPECT_EQ(d.exposureSeconds, 300);
  EXPECT_EQ(d.readoutMode, 2);
  EXPECT_NE(d, b);
  // An empty optional given explicitly clears the value, unlike a field left out.
  EXPECT_EQ(d.copy({.readoutMode = std::optional<std::int32_t>{}}).readoutMode, std::nullopt);

  // A plain C++ copy is the same object's value, working fields included.
  const FilterPlan e = b;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(e.filterRole, FilterRole::PHOTOMETRIC);
  EXPECT_EQ(e.moonProfile, b.moonProfile);
}

TEST(CameraControls, FromLackingControls) {
  using Lacks = std::optional<std::vector<std::string>>;
  struct Case {
    Lacks lacks;
    bool offset, readout;
  };
  // Entries are trimmed but compared by exact case: "  offset\t" removes the offset, "Offset" does
  // not. No list and an empty list both mean that nothing is lacking.
  for (const Case& c : {Case{std::nullopt, true, true}, Case{std::vector<std::string>{}, true, true},
                        Case{std::vector<std::string>{"gain"}, true, true},
                        Case{std::vector<std::string>{"  offset\t"}, false, true},
                        Case{std::vector<std::string>{"Offset"}, true, true},
                        Case{std::vector<std::string>{"readout", "offset"}, false, false}}) {
    const CameraControls cc = CameraControls::of(c.lacks);
    EXPECT_EQ(cc.hasOffset, c.offset);
    EXPECT_EQ(cc.hasReadoutMode, c.readout);
  }
  EXPECT_EQ(CameraControls::of(std::nullopt), CameraControls::ALL);
}

TEST(CameraControls, StripsWhatTheCameraLacks) {
  const auto dark = std::make_shared<const TransitDarkSet>(TransitDarkSet{
      .gain = 100, .offset = 30, .readoutMode = 1, .temperatureC = -10, .exposures = {30, 60},
      .readoutModeName = "High Gain", .toType = {"gain"}, .none = {"offset"}, .binning = 2});
  EXPECT_EQ(CameraControls::ALL.applyTo(dark), dark);  // the very same set
  EXPECT_EQ(CameraControls::ALL.applyTo(nullptr), nullptr);

  // The dark set already lists "offset" under none, so stripping the offset must not add a second
  // entry.
  const auto noOffset = CameraControls{false, true}.applyTo(dark);
  EXPECT_FALSE(noOffset->offset);
  EXPECT_EQ(noOffset->none.names(), std::vector<std::string>{"offset"});  // not twice
  EXPECT_EQ(noOffset->readoutMode, 1);
  EXPECT_EQ(noOffset->gain, 100);

  TransitDarkSet other = *dark;
  // Here none starts without "offset", so the name is added, after the entries already present.
  other.none = {"gain"};
  const auto appended = CameraControls{false, true}.applyTo(std::make_shared<const TransitDarkSet>(other));
  EXPECT_EQ(appended->none.names(), (std::vector<std::string>{"gain", "offset"}));

  // Losing the readout control clears the mode number and its name together, while exposures and
  // binning stay.
  const auto neither = CameraControls{false, false}.applyTo(dark);
  EXPECT_FALSE(neither->offset);
  EXPECT_FALSE(neither->readoutMode);
  EXPECT_FALSE(neither->readoutModeName);
  EXPECT_EQ(neither->exposures, dark->exposures);
  EXPECT_EQ(neither->binning, 2);
  EXPECT_EQ(*dark, *CameraControls::ALL.applyTo(dark));  // the original is untouched
  EXPECT_EQ(dark->offset, 30);
}

}  // namespace
}  // namespace vesperline

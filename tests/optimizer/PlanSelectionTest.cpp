/*
 * Pins which entry of a Pareto front selectParetoEntry returns in each mode, with and without a
 * preference, and which texts PlanSelectionMode::parse accepts. The tables build small fronts from
 * (utilization, quality) pairs and compare the index of the returned entry with the expected one,
 * so the order of the pairs is part of the expectation. Balanced picks are judged on the front's
 * own ranges, which is why a front with a constant objective has cases of its own. The parse table
 * is independent of the fronts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "optimizer/PlanSelection.h"

namespace vesperline::optimizer {
namespace {

// Takes pairs as (utilization, quality) and keeps their order, so a position in the braces is the
// index a test expects.
std::vector<ParetoEntry> front(std::initializer_list<std::pair<double, double>> points) {
  std::vector<ParetoEntry> out;
  for (const auto& [u, q] : points) {
    ParetoEntry e;
    e.utilization = u;
    e.quality = q;
    out.push_back(e);
  }
  return out;
}

// Index of the chosen entry, -1 for none.
int pick(const std::vector<ParetoEntry>& f, PlanSelectionMode mode,
         const std::optional<SelectionPreference>& pref = std::nullopt) {
  // The subtraction works because the returned pointer points into f's own storage; a pointer to a
  // copy would make it undefined. A temporary front in the caller lives until pick returns.
  const ParetoEntry* e = selectParetoEntry(f, pref, mode);
  return e == nullptr ? -1 : static_cast<int>(e - f.data());
}

const PlanSelectionMode BAL = PlanSelectionMode::BALANCED;
const PlanSelectionMode MAXQ = PlanSelectionMode::MAX_QUALITY;
const PlanSelectionMode MAXU = PlanSelectionMode::MAX_UTILIZATION;

TEST(PlanSelectionTest, ModesOverFronts) {
  struct Case {
    const char* what;
    std::vector<ParetoEntry> f;
    int balanced;
    int maxQuality;
    int maxUtilization;
  };
  // Worked on the front's ranges, the middle knee (0.6, 0.6) lies at (0.625, 0.625) between ends
  // at (1, 0) and (0, 1). In the next front entry 1 lies at (0.25, 0.875), further out than entry
  // 2 at (0.125, 0.9375).
  const Case cases[] = {
      {"empty front", {}, -1, -1, -1},
      {"one entry", front({{0.3, 0.4}}), 0, 0, 0},
      {"knee in the middle", front({{0.9, 0.1}, {0.6, 0.6}, {0.1, 0.9}}), 1, 2, 0},
      {"knee closer to the quality end", front({{0.9, 0.1}, {0.3, 0.8}, {0.2, 0.85}, {0.1, 0.9}}), 1, 3, 0},
      {"two ends: the larger raw utilization", front({{0.0, 1.0}, {1.0, 0.0}}), 1, 0, 1},
      {"equal utilization: quality alone decides", front({{0.5, 0.2}, {0.5, 0.7}, {0.5, 0.4}}), 1, 1, 1},
      {"both constant: the first", front({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}), 0, 0, 0},
      {"max ties broken by the other objective", front({{0.2, 0.9}, {0.4, 0.9}, {0.9, 0.1}, {0.9, 0.3}}), 1, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pick(c.f, BAL), c.balanced);
    EXPECT_EQ(pick(c.f, MAXQ), c.maxQuality);
    EXPECT_EQ(pick(c.f, MAXU), c.maxUtilization);
  }
}

TEST(PlanSelectionTest, BalancedWithAPreference) {
  // Utilization 0.2..0.8 and quality 0.1..0.7 over the front.
  const auto f = front({{0.2, 0.7}, {0.5, 0.4}, {0.8, 0.1}});
  struct Case {
    const char* what;
    SelectionPreference p;
    int expected;
  };
  // The fields are utilization, quality, then the low and high end of each one's scale. (9, 1) on
  // 0..10 scales means 0.9 and 0.1 of the front's ranges, about (0.74, 0.16), next to entry 2. An
  // empty scale gives 0.5, so (0.5, 0.4) is entry 1 exactly.
  const Case cases[] = {
      {"raw point near the utilization end", {0.75, 0.15}, 2},
      {"raw point near the quality end", {0.1, 0.9}, 0},
      {"position on its own scale: 90 % utilization, 10 % quality", {9.0, 1.0, 0.0, 10.0, 0.0, 10.0}, 2},
      {"empty utilization scale maps to the middle", {3.0, 0.5, 1.0, 1.0, 0.0, 1.0}, 1},
      {"a scale running backwards counts as empty", {0.9, 0.5, 1.0, 0.0, 0.0, 1.0}, 1},
      {"below its scale clamps to the low end", {-5.0, 2.0, 0.0, 1.0, 0.0, 1.0}, 0},
      {"without qualityMax the raw point is used", {0.8, 0.1, 0.0, 10.0, 0.0, std::nullopt}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pick(f, BAL, c.p), c.expected);
  }
  // The max modes ignore the preference.
  EXPECT_EQ(pick(f, MAXQ, SelectionPreference{0.8, 0.1}), 0);
  // A preference must not break the smallest fronts: no entries still give none, and a single
  // entry wins although both of its ranges are zero.
  EXPECT_EQ(pick(front({}), BAL, SelectionPreference{0.8, 0.1}), -1);
  EXPECT_EQ(pick(front({{0.1, 0.1}}), BAL, SelectionPreference{0.9, 0.9}), 0);
}

TEST(PlanSelectionTest, PreferenceDistancesUseFrontRangeUnits) {
  // Utilization spans 1.0 and quality 0.1: a quality gap of 0.1 is the whole range. In
  // raw units entry 0 would be nearest (0.3, 0.2); in range units it is entry 1.
  const auto f = front({{0.0, 0.10}, {0.6, 0.15}, {1.0, 0.20}});
  // In range units the gaps to the three entries are (0.3, 1.0), (0.3, 0.5) and (0.7, 0), so the
  // straight-line distances are about 1.04, 0.58 and 0.70. Adding the gaps instead would give 0.8
  // against 0.7 and pick entry 2.
  EXPECT_EQ(pick(f, BAL, SelectionPreference{0.3, 0.20}), 1);
  EXPECT_EQ(pick(f, BAL, SelectionPreference{0.9, 0.20}), 2);
}

TEST(PlanSelectionTest, ParseAcceptsNamesLabelsAndIdsInAnyForm) {
  struct Case {
    std::optional<std::string> text;
    std::optional<PlanSelectionMode> expected;
  };
  // Case, blanks and punctuation drop out before the comparison, but the remaining letters must
  // match a whole name: "max" alone fits two modes and gives none.
  const Case cases[] = {
      {"MAX_QUALITY", MAXQ},
      {"Max Quality", MAXQ},
      {"max-quality", MAXQ},
      {"  mAx.QuAlItY!", MAXQ},
      {"maxutilization", MAXU},
      {"Max Utilization", MAXU},
      {"balanced", BAL},
      {"BALANCED", BAL},
      {"", std::nullopt},
      {"--_ !", std::nullopt},
      {std::nullopt, std::nullopt},
      {"foo", std::nullopt},
      {"max", std::nullopt},
      {"max-qualit\xC3\xA9", std::nullopt},
      // Punctuation and blanks outside ASCII are dropped like their ASCII kin.
      {"max\xE2\x80\x93quality", MAXQ},        // en dash
      {"Max\xC2\xA0Quality", MAXQ},             // no-break space
      {"\xE2\x80\x9C" "Balanced" "\xE2\x80\x9D", BAL},  // curly quotes
      {"m\xC3\xA1x quality", std::nullopt},     // a letter outside ASCII is a letter
      {"\xE2\x80\x94", std::nullopt},          // em dash alone: nothing left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    // The view borrows the characters of c.text, which outlives the call. Both branches are
    // spelled as optionals so that a missing text reaches parse as nullopt, not as an empty
    // string.
    const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(PlanSelectionMode::parse(text), c.expected);
  }
  EXPECT_EQ(MAXQ.label(), "Max Quality");
  EXPECT_EQ(MAXU.id(), "max-utilization");
  EXPECT_EQ(PlanSelectionMode::values()[0], BAL);
}

}  // namespace
}  // namespace vesperline::optimizer

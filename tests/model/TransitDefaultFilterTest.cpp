/*
 * Checks how a default filter is chosen from a list, by role and by how the name reads.
 * readsAsRed() looks for a red band as a word of its own, nearness() grades a name from 0 to 3
 * with lower meaning closer to red, and candidates() ranks the usable names. resolve() returns
 * that ranking together with its first entry as the choice.
 */
#include <gtest/gtest.h>

#include "model/TransitDefaultFilter.h"

namespace vesperline {
namespace {

FilterDefinition f(const std::string& name, FilterRole role) { return FilterDefinition{name, role, std::nullopt}; }

constexpr FilterRole P = FilterRole::PHOTOMETRIC;

TEST(TransitDefaultFilter, RedBandAsAWord) {
  for (const char* name : {"R", "r", "Red", "RED", "Rc", "Rj", "r'", "Sloan r'", "Sloan-r", "R-band", "r-Band", "R2",
                           "Red2", "R_band", "(R)", "Baader R", "Astronomik R", "\u00c5r R", "R\u00b7"}) {
    EXPECT_TRUE(TransitDefaultFilter::readsAsRed(name)) << name;
  }
  // U+00C5 is a letter and U+0663 (Arabic-Indic three) a number: neither bounds a word.
  for (const char* name : {"RGB", "R-bandpass", "R-2", "Ha", "Lum", "NIR", "IR", "\u00c5R", "R\u0663", "Rouge"}) {
    EXPECT_FALSE(TransitDefaultFilter::readsAsRed(name)) << name;
  }
}

TEST(TransitDefaultFilter, NearnessToRed) {
  // Names that match no known band get 3, as Clear and V-bandwidth do.
  const std::vector<std::pair<const char*, int>> cases = {
      {"V", 0},   {"Johnson V", 0}, {"I", 0},         {"Ic", 0}, {"Rp", 0},   {"SR", 0},    {"V-band", 0},
      {"B", 1},   {"BJ", 1},        {"g'", 1},        {"SDSS g", 1}, {"u'", 2}, {"z'", 2},  {"V-bandwidth", 3},
      {"zs", 3},  {"Clear", 3},     {"OIII", 3},      {"\u017fr", 0}};  // the long s folds to s: "sr"
  for (const auto& [name, expected] : cases) EXPECT_EQ(TransitDefaultFilter::nearness(name), expected) << name;
}

TEST(TransitDefaultFilter, RankedCandidates) {
  using R = TransitDefaultFilter::Resolution;
  const FilterRole L = FilterRole::LUMINANCE, BB = FilterRole::BROADBAND, NB = FilterRole::NARROWBAND;
  EXPECT_EQ(TransitDefaultFilter::resolve({}), (R{std::nullopt, {}}));
  // Luminance comes first, then the broadband filter that reads as red. The other broadband and
  // the narrowband filters are not offered.
  EXPECT_EQ(TransitDefaultFilter::resolve(
                {f("L", L), f("R", BB), f("G", BB), f("B", BB), f("Ha", NB), f("OIII", NB), f("SII", NB)}),
            (R{"L", {"L", "R"}}));
  // Photometric filters lead whatever their place in the list, ordered red, then i' with grade 0,
  // then g' with grade 1.
  EXPECT_EQ(TransitDefaultFilter::candidates(
                {f("Sloan g'", P), f("Sloan r'", P), f("Sloan i'", P), f("L", L), f("R", BB)}),
            (std::vector<std::string>{"Sloan r'", "Sloan i'", "Sloan g'", "L", "R"}));
  EXPECT_EQ(TransitDefaultFilter::candidates({f("B", P), f("V", P)}), (std::vector<std::string>{"V", "B"}));
  EXPECT_EQ(TransitDefaultFilter::candidates({f("Clear", P), f("U", P)}), (std::vector<std::string>{"U", "Clear"}));
  EXPECT_EQ(TransitDefaultFilter::candidates({f("V", P), f("I", P)}), (std::vector<std::string>{"V", "I"}));
  // With no candidate there is no choice either, rather than a fallback to some filter.
  EXPECT_EQ(TransitDefaultFilter::resolve({f("G", BB), f("B", BB), f("Ha", NB)}), (R{std::nullopt, {}}));
  EXPECT_TRUE(TransitDefaultFilter::candidates({f("Red", FilterRole::OSC)}).empty());
  EXPECT_EQ(TransitDefaultFilter::candidates({f("R", P), f("R", BB)}), (std::vector<std::string>{"R"}));
}

}  // namespace
}  // namespace vesperline

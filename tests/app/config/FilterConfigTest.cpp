/*
 * Tests the filter rows of targets, templates and variants, together with the filter definitions.
 * Most tests decode a small JSON text, then write the record compactly twice: without defaults, to
 * show which keys are needed, and with them, to show the full key set. The row types look alike
 * but differ in required keys and defaults, so a row's written form has to be read back as the
 * same type.
 */
#include <gtest/gtest.h>

#include "app/config/ConfigTesting.h"
#include "app/config/FilterConfig.h"

namespace vesperline {
namespace {

using testing::compactOf;
using testing::decodeErrorOf;
using testing::readConfigJson;

TEST(FilterConfig, TwoRequiredKeysAndTheWriteRules) {
  auto row = readConfigJson<FilterConfig>(R"({"exposureSeconds": 300, "type": "Ha"})");
  EXPECT_EQ(row, (FilterConfig{.type = FilterType("Ha"), .exposureSeconds = 300}));
  // Keys follow the record's order even though the input had them reversed. Required keys are
  // written in both modes.
  EXPECT_EQ(compactOf(row, false), R"({"type":"Ha","exposureSeconds":300})");
  EXPECT_EQ(compactOf(row, true),
            R"({"type":"Ha","integrationHours":0.0,"subframes":0,"exposureSeconds":300,"gain":0,"offset":0,)"
            R"("moonProfileName":null,"ditherFrequency":1,"planned":null,"accepted":0,"plannedSeconds":null,)"
            R"("acceptedSeconds":null,"readoutMode":null})");
  // This key was absent from the full output above, so while unset it is left out even when
  // defaults are written.
  row.perCycle = 2;
  row.offset = 10;
  // Negative zero counts as different from the default 0.0 and is therefore written; a plain ==
  // test against the default would lose the sign.
  row.integrationHours = -0.0;
  EXPECT_EQ(compactOf(row, false), R"({"type":"Ha","integrationHours":-0.0,"exposureSeconds":300,"offset":10,"perCycle":2})");

  EXPECT_EQ(decodeErrorOf<FilterConfig>(R"({"type": "Ha"})"), "FilterConfig is missing the required key exposureSeconds");
  // Having a default does not make a field nullable: gain and accepted may be omitted but not
  // null. A fractional exposure is refused, not rounded.
  for (const char* bad : {R"({"type": "Ha", "exposureSeconds": 300, "gain": null})",
                          R"({"type": null, "exposureSeconds": 300})",
                          R"({"type": "Ha", "exposureSeconds": 300.5})",
                          R"({"type": "Ha", "exposureSeconds": 300, "accepted": null})"}) {
    EXPECT_NE(decodeErrorOf<FilterConfig>(bad), "") << bad;
  }
  // The type is kept exactly: no trimming, no case folding.
  EXPECT_EQ(readConfigJson<FilterConfig>(R"({"type": " ha", "exposureSeconds": 1})").type.name(), " ha");
}

TEST(FilterDefinitionConfig, RolesAndTheBuiltInRegistry) {
  EXPECT_EQ(decodeErrorOf<FilterDefinitionConfig>(R"({"name": "L"})"),
            "FilterDefinitionConfig is missing the required key role");
  EXPECT_NE(decodeErrorOf<FilterDefinitionConfig>(R"({"name": "L", "role": "luminance"})"), "");
  auto v = readConfigJson<FilterDefinitionConfig>(R"({"name": "V", "role": "PHOTOMETRIC"})");
  EXPECT_EQ(compactOf(v, true), R"({"name":"V","role":"PHOTOMETRIC","colorHex":null})");
  // Like perCycle, this key shows up once it is set and is not written as null before that.
  v.astrobinFilterId = 1201;
  EXPECT_EQ(compactOf(v, false), R"({"name":"V","role":"PHOTOMETRIC","astrobinFilterId":1201})");

  auto builtins = FilterDefinitionConfig::builtins();
  // Order matters as well as number, since the checks below take L from the front and SII from the
  // back.
  ASSERT_EQ(builtins.size(), 7u);
  EXPECT_EQ(compactOf(builtins.front(), true), R"({"name":"L","role":"LUMINANCE","colorHex":"#BBBBBB"})");
  EXPECT_EQ(compactOf(builtins.back(), true), R"({"name":"SII","role":"NARROWBAND","colorHex":"#AA55CC"})");
  auto again = FilterDefinitionConfig::builtins();
  EXPECT_EQ(builtins, again);
  // Equal contents in separate storage, so editing one caller's list cannot change another's.
  EXPECT_NE(builtins.data(), again.data());
}

TEST(TemplateFilterConfig, OffsetDefaultIsTen) {
  auto row = readConfigJson<TemplateFilterConfig>(R"({"type": "Ha", "subframes": 20, "exposureSeconds": 300})");
  EXPECT_EQ(row.gain, 0);
  // The default is 10 although it was not in the input, and because it equals the default it is
  // omitted again in the short form.
  EXPECT_EQ(row.offset, 10);
  EXPECT_EQ(row.ditherFrequency, 1);
  EXPECT_FALSE(row.moonProfileName || row.planned || row.plannedSeconds || row.readoutMode);
  EXPECT_EQ(compactOf(row, false), R"({"type":"Ha","subframes":20,"exposureSeconds":300})");
  EXPECT_EQ(compactOf(row, true),
            R"({"type":"Ha","subframes":20,"exposureSeconds":300,"gain":0,"offset":10,"moonProfileName":null,)"
            R"("ditherFrequency":1,"planned":null,"plannedSeconds":null,"readoutMode":null})");
  // For a template row 0 is a departure from the default and must be written, or reading the row
  // back would turn it into 10.
  row.offset = 0;
  EXPECT_EQ(compactOf(row, false), R"({"type":"Ha","subframes":20,"exposureSeconds":300,"offset":0})");
  // A target's row is the other way round: 0 is its default, 10 is written.
  FilterConfig own{.type = FilterType("Ha"), .exposureSeconds = 300, .offset = 10};
  EXPECT_EQ(compactOf(own, false), R"({"type":"Ha","exposureSeconds":300,"offset":10})");

  // Missing keys are gathered into a single message instead of stopping at the first, and the
  // wording changes to "keys".
  EXPECT_EQ(decodeErrorOf<TemplateFilterConfig>(R"({"type": "Ha"})"),
            "TemplateFilterConfig is missing the required keys subframes, exposureSeconds");
  // Zero and negative values are kept and written back.
  auto zero = readConfigJson<TemplateFilterConfig>(R"({"type": "L", "subframes": -1, "exposureSeconds": 0})");
  EXPECT_EQ(compactOf(zero, false), R"({"type":"L","subframes":-1,"exposureSeconds":0})");
}

TEST(ExposureTemplatesAndVariants, NamesAndRowsAsTheFileHasThem) {
  // The unknown colour key is ignored and is not written back. An empty filters list is still
  // written because the key is required.
  auto empty = readConfigJson<ExposureTemplateConfig>(R"({"name": "Quick", "filters": [], "colour": "red"})");
  EXPECT_EQ(compactOf(empty, false), R"({"name":"Quick","filters":[]})");
  EXPECT_EQ(decodeErrorOf<ExposureTemplateConfig>(R"({"filters": []})"),
            "ExposureTemplateConfig is missing the required key name");
  EXPECT_EQ(decodeErrorOf<ExposureVariantConfig>("{}"), "ExposureVariantConfig is missing the required keys name, filters");
  EXPECT_NE(decodeErrorOf<ExposureVariantConfig>(R"({"name": "x", "filters": null})"), "");
  EXPECT_NE(decodeErrorOf<ExposureVariantConfig>(R"({"name": "x", "filters": {}})"), "");
  // An error inside a list is prefixed with its path and zero-based index, so the user can find
  // the row at fault.
  EXPECT_EQ(decodeErrorOf<ExposureTemplateConfig>(R"({"name": "x", "filters": [{"type": "Ha"}]})"),
            "filters[0]: TemplateFilterConfig is missing the required keys subframes, exposureSeconds");

  // Two rows of the same type are both kept, in order, so a filter type cannot serve as a unique
  // key within a variant.
  auto twice = readConfigJson<ExposureVariantConfig>(
      R"({"name": "Narrowband", "filters": [{"type": "Ha", "exposureSeconds": 120}, {"type": "Ha", "exposureSeconds": 180}]})");
  ASSERT_EQ(twice.filters.size(), 2u);
  EXPECT_EQ(twice.filters[1].exposureSeconds, 180);
  // Output written with defaults must decode to an equal record.
  EXPECT_EQ(readConfigJson<ExposureVariantConfig>(compactOf(twice, true)), twice);
  EXPECT_EQ(codec::textOf(twice),
            "ExposureVariantConfig(name=Narrowband, filters=[VariantFilterConfig(type=Ha, exposureSeconds=120), "
            "VariantFilterConfig(type=Ha, exposureSeconds=180)])");
}

}  // namespace
}  // namespace vesperline

/*
 * Covers the JSON layer beneath the config records. Reading goes from text through the parser to a
 * typed record, with some leniency about quoting but none about malformed text or numbers that are
 * not finite. Writing goes the other way and is compared character by character, since the layout
 * is part of what is promised. Refusals are observed through decodeErrorOf, which returns an empty
 * string when the text decodes.
 */
#include <gtest/gtest.h>

#include "app/config/ConfigJson.h"
#include "app/config/ConfigTesting.h"
#include "app/config/LocationConfig.h"
#include "app/config/MoonProfileConfig.h"
#include "app/config/ReservationConfig.h"

namespace vesperline {
namespace {

using testing::decodeErrorOf;
using testing::readConfigJson;

TEST(ConfigJson, ReaderAcceptsTheLenientForms) {
  // Unquoted keys and string values, quoted booleans and quoted numbers.
  auto r = readConfigJson<ReservationConfig>(
      R"({id: r-1, ephemerisDate: 2026-10-21, allowsMeridianFlip: "true", exposureSeconds: "300",
          maxAirmass: "2.5"})");
  EXPECT_EQ(r.id, "r-1");
  EXPECT_EQ(r.ephemerisDate, "2026-10-21");
  EXPECT_EQ(r.allowsMeridianFlip, true);
  // The quoted "300" becomes a number because the field is numeric; the field's type decides the
  // conversion, not the token's.
  EXPECT_EQ(r.exposureSeconds, 300);
  EXPECT_EQ(r.maxAirmass, 2.5);
  // A number token where text belongs reads as its literal text.
  EXPECT_EQ(readConfigJson<ReservationConfig>(R"({"id": 12.50})").id, "12.50");
}

TEST(ConfigJson, ReaderRefusals) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Apart from the last row, both coordinates are present, so a missing one cannot be what caused
  // the message. In the malformed UTF-8 row, C3 opens a two-byte sequence but 28 is no
  // continuation byte.
  const std::vector<Case> cases{
      {"bare NaN", R"({"latitude": NaN, "longitude": 1})"},
      {"quoted Infinity", R"({"latitude": "Infinity", "longitude": 1})"},
      {"overflow", R"({"latitude": 1e999, "longitude": 1})"},
      {"a quoted boolean spelled otherwise", R"({"latitude": 1, "longitude": 1, "siteName": true, "elevationMeters": "yes"})"},
      {"a comment", "{\"latitude\": 1, // here\n \"longitude\": 1}"},
      {"a trailing comma", R"({"latitude": 1, "longitude": 1,})"},
      {"malformed UTF-8", std::string("{\"latitude\": 1, \"longitude\": 1, \"siteName\": \"caf\xC3\x28\"}")},
      {"a lone continuation byte", std::string("{\"latitude\": 1, \"longitude\": 1, \"siteName\": \"\x80\"}")},
      {"not an object", "[1, 2]"},
  };
  for (const Case& c : cases) EXPECT_NE(decodeErrorOf<LocationConfig>(c.text), "") << c.what;
}

TEST(ConfigJson, ErrorsNeverQuoteTheText) {
  const std::string secret = "s3cr3t-k3y";
  // The secret sits in three places: as text in a number field, just before an invalid byte, and
  // ahead of broken syntax. Type, encoding and syntax errors thus each get a chance to leak it.
  for (const std::string& text : {R"({"latitude": 1, "longitude": ")" + secret + R"(" })",
                                  R"({"latitude": 1, "longitude": 2, "siteName": ")" + secret + "\xff\"}",
                                  R"({"latitude": ")" + secret + "\", \"longitude\": 2, ]"}) {
    const std::string message = decodeErrorOf<LocationConfig>(text);
    // Checked first because an empty message would pass the search below without proving anything.
    EXPECT_NE(message, "");
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
}

TEST(ConfigJson, WriterLayoutAndNonFiniteNumbers) {
  MoonProfileConfig p{.name = "Broadband", .separationDeg = 30.0, .widthDays = 5.0};
  // Fields left at their defaults are written as well. Doubles keep a fraction, as in 30.0, while
  // the integer 0 has none.
  EXPECT_EQ(config::writeJson(p),
            "{\n    \"name\": \"Broadband\",\n    \"separationDeg\": 30.0,\n    \"widthDays\": 5.0,\n"
            "    \"relaxScale\": 0,\n    \"minAltDeg\": -15.0,\n    \"maxAltDeg\": 5.0,\n    \"defaultFilters\": []\n}");
  // JSON has no NaN, so writing throws instead of producing text the reader would refuse.
  p.widthDays = std::nan("");
  EXPECT_THROW(config::writeJson(p), codec::EncodeError);
  // Non-ASCII text is written raw, only quotes, backslashes and controls escaped.
  LocationConfig l{.latitudeDeg = 1e-4, .longitudeDeg = 1.5e7, .siteName = "Observatoire \"Étoile\"\t"};
  EXPECT_NE(config::writeJson(l).find(R"("siteName": "Observatoire \"Étoile\"\t")"), std::string::npos);
  // Very small and very large doubles use an exponent with a capital E and at least one fraction
  // digit: 1e-4 becomes 1.0E-4.
  EXPECT_NE(config::writeJson(l).find(R"("latitude": 1.0E-4,)"), std::string::npos);
  EXPECT_NE(config::writeJson(l).find(R"("longitude": 1.5E7,)"), std::string::npos);
}

}  // namespace
}  // namespace vesperline

/*
 * Checks a forecast from raw service values up to a full exchange over HTTP. Reply text is read
 * leniently into a response, which is then turned into forecast slots and, if it holds credit
 * figures, a credit line. The first tests call these steps directly with short JSON texts. The
 * later ones run the provider against a local fake server, whose address must be in the base URL
 * setting before a forecast is asked for. They also check that failures surface as errors and that
 * the key stays out of their messages.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "forecast/AstrosphericProvider.h"
#include "forecast/LenientJson.h"
#include "support/codec/Codec.h"
#include "support/json/Json.h"
#include "support/settings/Settings.h"
#include "testing/FakeServer.h"
#include "testing/TempDir.h"

namespace vesperline::forecast {
namespace {

using testing::FakeServer;

// Reading stops at the response; no hour is interpreted yet, so an entry with an odd time still
// reads without error.
AstrosphericResponse readReply(const std::string& text) { return lenientJson::read<AstrosphericResponse>(text); }

std::vector<ForecastSlot> slotsOf(const std::string& text) { return toForecastSlots(readReply(text)); }

// What reading `text` fails with: "parse: " and the JSON parser's message, "decode: " and
// the decoder's; any other exception fails the test.
std::string replyError(const std::string& text) {
  try {
    readReply(text);
  } catch (const json::ParseError& e) {
    return std::string("parse: ") + e.what();
  } catch (const codec::DecodeError& e) {
    return std::string("decode: ") + e.what();
  }
  // Differs from every expected error, since those start with "parse: " or "decode: ", so a reply
  // that reads by mistake fails the comparison.
  return "(read)";
}

// ---- value scales ----------------------------------------------------------------

TEST(AstrosphericScales, SeeingTable) {
  // A missing value gives the middling 5, and values outside 0 to 5 take the nearest end: -1 gives
  // 1 and 7 gives 8. Half steps need not have a result of their own: 2.5 and 3.0 both give 5.
  const std::pair<std::optional<double>, int> cases[] = {
      {std::nullopt, 5}, {0.0, 1}, {0.5, 2}, {1.0, 2}, {1.5, 3}, {2.0, 4}, {2.5, 5}, {3.0, 5},
      {3.5, 6},          {4.0, 7}, {4.5, 7}, {5.0, 8}, {7.0, 8}, {-1.0, 1}, {1e300, 8}, {-1e300, 1}};
  for (const auto& [raw, expected] : cases) {
    // A missing value is shown as -999 in the failure message, as there is no number to print.
    EXPECT_EQ(seeingToInternalScale(raw), expected) << (raw ? *raw : -999);
  }
  // A NaN compares false with every bound, so it has no place in the table and is refused with an
  // exception.
  EXPECT_THROW(seeingToInternalScale(std::nan("")), std::domain_error);
}

TEST(AstrosphericScales, TransparencyTable) {
  // This scale runs the other way from seeing: a raw 0 gives 8, and 27 or more gives 1. Several
  // cases sit on either side of a step, such as 9 giving 6 and 10 giving 5.
  const std::pair<std::optional<double>, int> cases[] = {
      {std::nullopt, 5}, {0.0, 8},  {1.0, 8},  {2.0, 7},  {5.0, 7},  {6.0, 6},  {9.0, 6},
      {10.0, 5},         {13.5, 5}, {15.0, 4}, {17.0, 4}, {19.0, 3}, {21.0, 3}, {23.0, 2},
      {25.0, 2},         {27.0, 1}, {40.0, 1}, {-3.0, 8}};
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(transparencyToInternalScale(raw), expected) << (raw ? *raw : -999);
  }
  EXPECT_THROW(transparencyToInternalScale(std::nan("")), std::domain_error);
}

TEST(AstrosphericScales, NativeSeeingLevels) {
  // These equal the seeing table at whole numbers, for example 2 giving 4 and 4 giving 7, so both
  // routes to the internal scale agree.
  const double expected[] = {1, 2, 4, 5, 7, 8};
  for (int level = 0; level <= 5; ++level) EXPECT_EQ(nativeSeeingLevelToInternalScale(level), expected[level]);
}

// ---- wire format -----------------------------------------------------------------

TEST(AstrosphericWire, RequestIsOneCompactLineWithTheKeyMaskedInTextForm) {
  // The comparison is on exact text, so field order counts as well. Of the location only latitude
  // and longitude are sent; the 520 and the time zone do not appear.
  EXPECT_EQ(AstrosphericProvider::requestBody("k-123", Location{48.25, 11.5, 520, std::nullopt}),
            R"({"APIKey":"k-123","Latitude":48.25,"Longitude":11.5,"Variables":["Cloud","Transparency","Seeing"]})");
  // Quotes and backslashes in a key are escaped, or the body would no longer be valid JSON. Whole
  // degrees keep their ".0".
  EXPECT_EQ(AstrosphericProvider::requestBody("a\"b\\c", Location{-33.0, 151.0, 0, std::nullopt}),
            R"({"APIKey":"a\"b\\c","Latitude":-33.0,"Longitude":151.0,"Variables":["Cloud","Transparency","Seeing"]})");
  AstrosphericRequest r{"secret-key", 1.0, 2.0, std::nullopt};
  EXPECT_EQ(lenientJson::write(r), R"({"APIKey":"secret-key","Latitude":1.0,"Longitude":2.0})");
  // An absent list is left out of the text, while an empty one is written as []; the two must stay
  // distinct.
  r.variables = std::vector<std::string>{};
  EXPECT_EQ(lenientJson::write(r), R"({"APIKey":"secret-key","Latitude":1.0,"Longitude":2.0,"Variables":[]})");
  // The written JSON has to carry the key, but the text form, which may end up in messages, must
  // not.
  EXPECT_EQ(codec::textOf(r).find("secret-key"), std::string::npos) << codec::textOf(r);
  // Longitude is required, whereas the next check shows that Variables may be missing and that
  // whole numbers are accepted as coordinates.
  EXPECT_THROW(codec::decode<AstrosphericRequest>(json::parse(R"({"APIKey":"k","Latitude":1})")), codec::DecodeError);
  EXPECT_EQ(codec::decode<AstrosphericRequest>(json::parse(R"({"APIKey":"k","Latitude":1,"Longitude":2})")),
            (AstrosphericRequest{"k", 1.0, 2.0, std::nullopt}));
}

TEST(AstrosphericWire, LenientReplyReading) {
  EXPECT_EQ(readReply("{}"), AstrosphericResponse{});
  // Unknown fields are skipped, so an error message in JSON reads just like an empty reply. The
  // body alone cannot reveal a failed call.
  EXPECT_EQ(readReply(R"({"Message":"An error has occurred.","Detail":{"x":[1,2]}})"), AstrosphericResponse{});

  // Serves as the reference for the next check, which has the same content in another order with
  // unknown fields mixed in.
  const AstrosphericResponse ordered = readReply(
      R"({"HourlyForecast":[{"UTCForecastHour":"2024-03-10T18:00:00Z","Cloud":{"ActualValue":12.5,"ValueColor":"#fff"}}],)"
      R"("APICreditCostOfCall":65,"ModelTime":"m"})");
  EXPECT_EQ(readReply(R"({"Extra":[{}],"ModelTime":"m","APICreditCostOfCall":65,"HourlyForecast":[)"
                      R"({"Cloud":{"Other":true,"ValueColor":"#fff","ActualValue":12.5},"Mystery":null,)"
                      R"("UTCForecastHour":"2024-03-10T18:00:00Z"}]})"),
            ordered);

  // Scalars are converted where nothing is lost: text to an integer here, a number to text and
  // bare words to text below.
  EXPECT_EQ(readReply(R"({"APICreditCostOfCall":"65"})").apiCreditCostOfCall, 65);
  EXPECT_EQ(readReply(R"({"ModelTime":2024031012})").modelTime, "2024031012");
  EXPECT_EQ(readReply(R"({ModelTime: latest})").modelTime, "latest");
  // A null list counts as absent. A null inside "Cloud" is different: the value object exists and
  // only its fields are empty.
  EXPECT_EQ(readReply(R"({"HourlyForecast":null})").hourlyForecast, std::nullopt);
  EXPECT_EQ(readReply(R"({"HourlyForecast":[{"Cloud":{"ActualValue":null}}]})").hourlyForecast->at(0).cloud,
            AstroValue{});
  EXPECT_EQ(readReply(R"({"HourlyForecast":[{"Seeing":{"ActualValue":"3.5"}}]})").hourlyForecast->at(0).seeing,
            (AstroValue{3.5, std::nullopt}));

  // Each of these fails the whole reply with the reader's error: the JSON parser's for text
  // that is no JSON, the decoder's (naming the field) for a value of the wrong shape.
  struct Bad {
    const char* reply;
    const char* error;
  };
  // Conversion stops where a value would change: 65.5 is not rounded, and 3000000000 is above the
  // 32-bit limit of 2147483647. An unquoted NaN is taken as a bare word, hence "found a string".
  // In the HTML text the first bare word ends at the space after "Server", so the error points to
  // column 20, where "Error" begins.
  const Bad bads[] = {
      {R"({"APICreditCostOfCall":65.5})", "decode: APICreditCostOfCall: expected an integer, found a fraction"},
      {R"({"APICreditCostOfCall":3000000000})", "decode: APICreditCostOfCall: integer is out of range"},
      {R"({"APICreditsRemainingToday":"65.5"})",
       "decode: APICreditsRemainingToday: expected an integer, found a fraction"},
      {R"({"HourlyForecast":{}})", "decode: HourlyForecast: expected an array, found an object"},
      {R"({"HourlyForecast":[null]})", "decode: HourlyForecast[0]: null is not allowed in this list"},
      {R"({"HourlyForecast":[{"Cloud":12}]})", "decode: HourlyForecast[0].Cloud: expected an object, found a number"},
      {R"({"HourlyForecast":[{"Cloud":{"ActualValue":NaN}}]})",
       "decode: HourlyForecast[0].Cloud.ActualValue: expected a number, found a string"},
      {R"({"HourlyForecast":[{"Cloud":{"ActualValue":"Infinity"}}]})",
       "decode: HourlyForecast[0].Cloud.ActualValue: expected a number, found a string"},
      {R"({"HourlyForecast":[{"Cloud":{"ActualValue":1e999}}]})",
       "decode: HourlyForecast[0].Cloud.ActualValue: number is out of range"},
      {R"({"HourlyForecast":[{"UTCForecastHour":{}}]})",
       "decode: HourlyForecast[0].UTCForecastHour: expected a string, found an object"},
      {R"({"ModelTime":["a"]})", "decode: ModelTime: expected a string, found an array"},
      {R"([])", "decode: expected an object, found an array"},
      {"<html><body>Server Error</body></html>",
       "parse: line 1, column 20: unexpected text after the end of the document"},
  };
  for (const Bad& b : bads) EXPECT_EQ(replyError(b.reply), b.error) << b.reply;
  // Only the fields set here may appear in the text; an empty one is left out, not written as
  // null.
  AstrosphericResponse written;
  written.apiCreditCostOfCall = 65;
  written.hourlyForecast = std::vector<HourlyEntry>{HourlyEntry{.utcForecastHour = "h", .seeing = AstroValue{5.0, {}}}};
  EXPECT_EQ(lenientJson::write(written),
            R"({"HourlyForecast":[{"UTCForecastHour":"h","Seeing":{"ActualValue":5.0}}],"APICreditCostOfCall":65})");
}

// ---- reply to slots ------------------------------------------------------------

TEST(AstrosphericSlots, ValuesAndDefaults) {
  // The entry holds just the fields after the hour, so each case shows one value while the rest
  // take their defaults.
  struct Case {
    const char* entry;
    ForecastSlot expected;
  };
  const std::int64_t h = 1710093600;  // 2024-03-10T18:00:00Z
  // After the hour come cloud, transparency, seeing, wind and a flag that is true when no seeing
  // value was given. Fractions are cut toward zero: 37.9 gives 37 and -2.5 gives -2. Cloud is not
  // held to 0 to 100, so 150 stays, but values beyond the int range stop at its ends. A seeing of
  // 0 counts as given, while a colour alone does not.
  const Case cases[] = {
      {R"("Cloud":{"ActualValue":37.9})", {h, 37, 5, 5, 0, true}},
      {R"("Cloud":{"ActualValue":-2.5})", {h, -2, 5, 5, 0, true}},
      {R"("Cloud":{"ActualValue":150})", {h, 150, 5, 5, 0, true}},
      {R"("Cloud":{"ActualValue":1e12})", {h, 2147483647, 5, 5, 0, true}},
      {R"("Cloud":{"ActualValue":-1e12})", {h, -2147483647 - 1, 5, 5, 0, true}},
      {R"("Cloud":{})", {h, 0, 5, 5, 0, true}},
      {R"("Seeing":{"ActualValue":5})", {h, 0, 5, 8, 0, false}},
      {R"("Seeing":{"ValueColor":"#fff"})", {h, 0, 5, 5, 0, true}},
      {R"("Seeing":{"ActualValue":0})", {h, 0, 5, 1, 0, false}},
      {R"("Transparency":{"ActualValue":0})", {h, 0, 8, 5, 0, true}},
      {R"("Transparency":{"ActualValue":27})", {h, 0, 1, 5, 0, true}},
      {R"("Transparency":{"ActualValue":40})", {h, 0, 1, 5, 0, true}},
      {R"("Wind":{"ActualValue":12.9})", {h, 0, 5, 5, 12, true}},
      {R"("HourOffset":7)", {h, 0, 5, 5, 0, true}},
  };
  for (const auto& c : cases) {
    const auto slots =
        slotsOf(std::string(R"({"HourlyForecast":[{"UTCForecastHour":"2024-03-10T18:00:00Z",)") + c.entry + "}]}");
    ASSERT_EQ(slots.size(), 1u) << c.entry;
    EXPECT_EQ(slots[0], c.expected) << c.entry << " gave " << toString(slots[0]);
  }
}

TEST(AstrosphericSlots, MissingAndOffsetBearingHours) {
  // Of the eight entries three are dropped: the one without an hour, the one without a zone or
  // offset, and "tomorrow". One bad hour does not spoil the others.
  const auto slots = slotsOf(R"({"HourlyForecast":[
      {"UTCForecastHour":"2024-03-10T18:00:00Z","Cloud":{"ActualValue":1}},
      {"Cloud":{"ActualValue":2}},
      {"UTCForecastHour":"2024-03-10T19:00:00","Cloud":{"ActualValue":3}},
      {"UTCForecastHour":"2024-03-10T21:00:00+02:00","Cloud":{"ActualValue":4}},
      {"UTCForecastHour":"2024-03-10T20:00:00.5Z","Cloud":{"ActualValue":5}},
      {"UTCForecastHour":"tomorrow","Cloud":{"ActualValue":6}},
      {"UTCForecastHour":"2024-03-10T18:00:00Z","Cloud":{"ActualValue":7}},
      {"UTCForecastHour":"2024-03-10T16:00:00-03:30","Cloud":{"ActualValue":8}}]})");
  std::vector<std::pair<std::int64_t, int>> got;
  for (const auto& s : slots) got.emplace_back(s.epochSec, s.cloudCoverPct);
  // The slots keep the order of the reply: the repeated 18:00 stays behind 20:00, and 19:30 comes
  // last. Nothing is sorted, merged or rounded to the full hour.
  const std::vector<std::pair<std::int64_t, int>> expected = {
      {1710093600, 1},
      {1710097200, 4},  // 21:00+02:00 is 19:00Z
      {1710100800, 5},  // the fraction is dropped
      {1710093600, 7},  // a repeated hour is kept
      {1710099000, 8},  // 16:00-03:30 is 19:30Z
  };
  EXPECT_EQ(got, expected);
  // An absent list and an empty one both give no slots, though the reader tells them apart.
  EXPECT_TRUE(slotsOf("{}").empty());
  EXPECT_TRUE(slotsOf(R"({"HourlyForecast":[]})").empty());
}

TEST(AstrosphericCredits, LineForEachCombinationOfFigures) {
  struct Case {
    const char* reply;
    const char* line;  // nullptr: no line
  };
  // Two equal balances are printed once under the daily name; two different ones are both printed.
  // A missing cost shows as "null" and a missing model as "?". A model time without any credit
  // figure gives no line at all.
  const Case cases[] = {
      {R"({"APICreditCostOfCall":65,"APICreditsRemainingToday":935})",
       "[Astrospheric] cost=65 (expected 65)  remaining=935 (APICreditsRemainingToday)  model=?"},
      {R"({"APICreditCostOfCall":65,"APICreditsRemainingToday":935,"APICreditsRemaining":935})",
       "[Astrospheric] cost=65 (expected 65)  remaining=935 (APICreditsRemainingToday)  model=?"},
      {R"({"APICreditCostOfCall":65,"APICreditsRemainingToday":935,"APICreditsRemaining":10000,"ModelTime":"M"})",
       "[Astrospheric] cost=65 (expected 65)  APICreditsRemainingToday=935 APICreditsRemaining=10000  model=M"},
      {R"({"APICreditCostOfCall":80,"APICreditsRemaining":500})",
       "[Astrospheric] cost=80 (expected 65)  remaining=500 (APICreditsRemaining)  model=?"},
      {R"({"APICreditCostOfCall":65})", "[Astrospheric] cost=65 (expected 65)  remaining=unreported  model=?"},
      {R"({"APICreditsRemaining":500})", "[Astrospheric] cost=null (expected 65)  remaining=500 (APICreditsRemaining)  model=?"},
      {R"({"ModelTime":"2024-03-10T12:00:00Z"})", nullptr},
      {"{}", nullptr},
  };
  for (const auto& c : cases) {
    const auto line = creditLine(readReply(c.reply));
    if (c.line == nullptr) {
      EXPECT_FALSE(line.has_value()) << c.reply;
    } else {
      EXPECT_EQ(line.value_or("<none>"), c.line);
    }
  }
  const auto m = metricsOf(readReply(R"({"APICreditCostOfCall":65,"APICreditsRemaining":500,"ModelTime":"X"})"));
  // The metrics also carry the name of the field the balance came from, since the reply has two
  // that could supply it.
  EXPECT_EQ(m, (AstrosphericCallMetrics{65, 500, "APICreditsRemaining", "X"}));
  EXPECT_EQ(AstrosphericProvider::CALL_COST_CREDITS, 65);
  // The tag lists the variables alphabetically, while the request sends them as Cloud,
  // Transparency, Seeing.
  EXPECT_EQ(AstrosphericProvider::CACHE_TAG, "astrospheric-v2:Cloud,Seeing,Transparency");
}

// ---- against a fake service ----------------------------------------------------

constexpr const char* KEY = "test-key-0f9e";
const Location SITE{48.25, 11.5, 520, "Europe/Berlin"};

// Answers the forecast address with one fixed status, type and body, and points the base URL
// setting at itself for as long as it lives.
struct FakeAstrospheric {
  FakeServer fake;
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  // Declared last, so it is destroyed first: the setting's scope ends before the server goes away.
  settings::ScopedSetting base;

  explicit FakeAstrospheric(std::string replyBody, int replyStatus = 200,
                            std::string replyType = "application/json; charset=utf-8")
      : status(replyStatus),
        contentType(std::move(replyType)),
        body(std::move(replyBody)),
        base(AstrosphericProvider::BASE_URL_SETTING, "") {
    // The handler keeps a pointer to this object and reads the fields on each request, so the
    // object must stay where it was built.
    fake.post("/api/GetForecastData", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, contentType);
    });
    fake.start();
    // The address is taken from the started server, so the scope opens with an empty text and the
    // real value is set here.
    settings::set(AstrosphericProvider::BASE_URL_SETTING, fake.baseUrl());
  }
};

// Runs one forecast on the provider under a capture of standard output, which must
// stay empty: the credit line goes back to the caller, never to the console.
void forecastQuietly(const AstrosphericProvider& provider, std::vector<ForecastSlot>& slots) {
  ::testing::internal::CaptureStdout();
  // The capture has to end on the failing path too: Google Test allows only one capture of
  // standard output at a time, so one left open would break the next test that needs it.
  try {
    slots = provider.forecast(SITE, text::LocalDate{2024, 3, 10});
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// One forecast with the test key; the credit lines handed back, each with a newline.
std::string forecastCreditLines(std::vector<ForecastSlot>& slots) {
  std::string lines;
  // The callback writes to a local of this function by reference; that holds because the provider
  // does not outlive the function.
  const AstrosphericProvider provider(KEY, AstrosphericProvider::defaultClient(),
                                      [&](const AstrosphericCallMetrics&, const std::string& line) {
                                        lines += line + "\n";
                                      });
  forecastQuietly(provider, slots);
  return lines;
}

TEST(AstrosphericProvider, AnOversizedReplyIsRefused) {
  // Brackets around blanks are valid JSON, so only the size, two bytes over the limit, can bring
  // about the transfer error. A reply read in full would fail in the decoder with another type of
  // exception.
  FakeAstrospheric service("[" + std::string(MAX_REPLY_BYTES, ' ') + "]");
  const AstrosphericProvider provider(KEY, AstrosphericProvider::defaultClient());
  std::vector<ForecastSlot> slots;
  try {
    forecastQuietly(provider, slots);
    FAIL() << "no failure";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.kind(), http::HttpError::Kind::TRANSFER) << e.what();
  }
}

TEST(AstrosphericProvider, FullReplyGivesExactSlotsAndTheCreditLine) {
  FakeAstrospheric service(testing::readFixture("forecast/astrospheric-82h.json"));
  std::vector<AstrosphericCallMetrics> reported;
  std::string out;
  const AstrosphericProvider provider(KEY, AstrosphericProvider::defaultClient(),
                                      [&](const AstrosphericCallMetrics& m, const std::string& line) {
                                        // Metrics and line are kept separately, so the test can
                                        // check both and also that the callback ran exactly once.
                                        reported.push_back(m);
                                        out += line + "\n";
                                      });
  std::vector<ForecastSlot> slots;
  forecastQuietly(provider, slots);

  // The two balances differ, so the line names both; the metrics below keep only the daily 935.
  EXPECT_EQ(out,
            "[Astrospheric] cost=65 (expected 65)  APICreditsRemainingToday=935 APICreditsRemaining=10000  "
            "model=2024-03-10T12:00:00Z\n");
  const auto expected = codec::decode<std::vector<ForecastSlot>>(
      json::parse(testing::readFixture("forecast/astrospheric-82h.slots.json")));
  // Stops the test on a wrong count, because the checks below read slots[0].
  ASSERT_EQ(slots.size(), 82u);
  EXPECT_EQ(slots, expected);
  EXPECT_EQ(slots[0], (ForecastSlot{1710093600, 37, 5, 6, 12, false}));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], (AstrosphericCallMetrics{65, 935, "APICreditsRemainingToday", "2024-03-10T12:00:00Z"}));

  const auto seen = service.fake.requests();
  // One forecast makes one request; a second one would cost credits again.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/GetForecastData");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body,
            R"({"APIKey":"test-key-0f9e","Latitude":48.25,"Longitude":11.5,"Variables":["Cloud","Transparency","Seeing"]})");

  // The night date changes nothing.
  std::vector<ForecastSlot> again = provider.forecast(SITE, text::LocalDate{2030, 1, 1});
  // The whole reply is handed back for any date, so choosing the hours of a night is left to the
  // caller.
  EXPECT_EQ(again, slots);
  EXPECT_EQ(service.fake.requests().back().body, seen[0].body);
}

TEST(AstrosphericProvider, RepliesThatReadAsNoForecast) {
  struct Case {
    const char* body;
    std::size_t slots;
    const char* printed;
  };
  // All of these count as read, with few or no slots and no exception. The third has its numbers
  // as text, and the last keeps one of three entries, as the other two lack an hour or an offset.
  // Without credit figures nothing is reported.
  const Case cases[] = {
      {"{}", 0, ""},
      {R"({"HourlyForecast":[],"APICreditCostOfCall":65,"APICreditsRemainingToday":870})", 0,
       "[Astrospheric] cost=65 (expected 65)  remaining=870 (APICreditsRemainingToday)  model=?\n"},
      {R"({"APICreditCostOfCall":"65","APICreditsRemaining":"500","HourlyForecast":[)"
       R"({"UTCForecastHour":"2024-03-10T18:00:00Z","Cloud":{"ActualValue":"37.9"},"Seeing":{"ActualValue":"3.5"}}]})",
       1, "[Astrospheric] cost=65 (expected 65)  remaining=500 (APICreditsRemaining)  model=?\n"},
      {R"({"HourlyForecast":[{"Cloud":{"ActualValue":10}},{"UTCForecastHour":"2024-03-10T18:00:00"},)"
       R"({"UTCForecastHour":"2024-03-10T20:00:00+02:00"}]})",
       1, ""},
  };
  for (const auto& c : cases) {
    FakeAstrospheric service(c.body);
    std::vector<ForecastSlot> slots;
    EXPECT_EQ(forecastCreditLines(slots), c.printed) << c.body;
    EXPECT_EQ(slots.size(), c.slots) << c.body;
  }
}

TEST(AstrosphericProvider, UnreadableRepliesFailWithTheReadersError) {
  // The first reply has a usable, empty forecast list, yet the fractional cost makes the whole
  // reply fail instead of passing as zero slots.
  for (const char* body : {R"({"APICreditCostOfCall":65.5,"HourlyForecast":[]})",
                           R"({"APICreditCostOfCall":3000000000})", "<html>oops</html>"}) {
    FakeAstrospheric service(body);
    std::vector<ForecastSlot> slots;
    try {
      forecastCreditLines(slots);
      ADD_FAILURE() << "read " << body;
    } catch (const ForecastUnavailableException&) {
      ADD_FAILURE() << "a 200 reply is not an HTTP failure";
    } catch (const std::runtime_error& e) {
      // The message may quote parts of the reply, but the key must not show up in it.
      EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
    }
  }
}

// A rejected key or a failing server must not read as an empty (cloudy) forecast.
TEST(AstrosphericProvider, ErrorStatusIsAForecastFailure) {
  struct Case {
    int status;
    const char* contentType;
    const char* body;
    const char* message;
  };
  // The 429 body is valid JSON with credit figures and would read without error, so the status has
  // to be judged before the body.
  const Case cases[] = {
      {401, "application/json", R"({"Message":"Authorization has been denied for this request."})",
       "Astrospheric returned HTTP 401 Unauthorized"},
      {500, "text/html", "<html><body><h1>Server Error</h1></body></html>",
       "Astrospheric returned HTTP 500 Internal Server Error"},
      {429, "application/json", R"({"APICreditCostOfCall":65,"APICreditsRemaining":0})",
       "Astrospheric returned HTTP 429 Too Many Requests"},
  };
  for (const auto& c : cases) {
    FakeAstrospheric service(c.body, c.status, c.contentType);
    std::vector<ForecastSlot> slots;
    try {
      forecastCreditLines(slots);
      ADD_FAILURE() << "HTTP " << c.status << " gave " << slots.size() << " slots";
    } catch (const ForecastUnavailableException& e) {
      // The message is made of the status code and its standard phrase; nothing from the body is
      // repeated.
      EXPECT_STREQ(e.what(), c.message);
    }
    // A failing status is not tried again: the server sees a single request.
    EXPECT_EQ(service.fake.requests().size(), 1u);
  }
}

TEST(AstrosphericProvider, ConnectionRefusedIsTheClientsError) {
  // Nothing listens on the chosen port, so the connection is refused at once and no outside
  // network is needed.
  settings::ScopedSetting base(AstrosphericProvider::BASE_URL_SETTING,
                               "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()));
  try {
    AstrosphericProvider(KEY).forecast(SITE, text::LocalDate{2024, 3, 10});
    FAIL() << "no failure";
  } catch (const http::HttpError& e) {
    // A failed connection stays an HttpError and is not turned into ForecastUnavailableException,
    // which stands for an error status from the service.
    EXPECT_EQ(e.kind(), http::HttpError::Kind::CONNECT);
    EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos) << e.what();
  }
}

TEST(AstrosphericProvider, KeyTravelsOnlyOverHttpsOrToThisComputer) {
  // Plain http to another host is the refused case; the fake server is also reached over plain
  // http, but on this computer, and that is allowed.
  settings::ScopedSetting base(AstrosphericProvider::BASE_URL_SETTING, "http://forecast.example.org/");
  try {
    AstrosphericProvider(KEY).forecast(SITE, text::LocalDate{2024, 3, 10});
    FAIL() << "sent the key over plain http";
  } catch (const http::HttpError& e) {
    // The kind shows that the address itself was turned down, which differs from the CONNECT kind
    // of a connection that was tried and failed.
    EXPECT_EQ(e.kind(), http::HttpError::Kind::REFUSED_ADDRESS);
    EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos) << e.what();
  }
  // The description is meant for display, so the key must be missing there as well.
  EXPECT_EQ(AstrosphericProvider(KEY).describe().find(KEY), std::string::npos);
}

}  // namespace
}  // namespace vesperline::forecast

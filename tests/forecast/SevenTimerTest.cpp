/*
 * Checks how 7Timer replies become forecast slots, following the data: single codes and stamps,
 * JSON text read into a SevenTimerResponse, a response turned into slots, then whole requests. The
 * first three groups need no server: readReply decodes literal text, providerAt fixes the clock,
 * and failureOf turns a refusal into its message for comparison. The last group builds a
 * FakeSevenTimer, which points the shared base-URL setting at a local server and so must exist
 * before forecast is called. ForecastUnavailableException stands for an answer that cannot be
 * used, http::HttpError for a transfer that failed.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "forecast/LenientJson.h"
#include "forecast/SevenTimerProvider.h"
#include "support/settings/Settings.h"
#include "testing/FakeServer.h"
#include "testing/TempDir.h"

namespace vesperline::forecast {
namespace {

using testing::FakeServer;

// Epoch seconds of the stamp 2024010112, so a step with timepoint 3 belongs at INIT + 10800.
constexpr std::int64_t INIT = 1704110400;  // 2024-01-01T12:00:00Z

// Slot tests start from JSON text rather than hand-built structs, so absent and null fields arrive
// exactly as the lenient reader delivers them.
SevenTimerResponse readReply(const std::string& text) { return lenientJson::read<SevenTimerResponse>(text); }

// The age of a model run is measured against this injected clock, which makes the 24 h limit
// testable to the second.
SevenTimerProvider providerAt(std::int64_t now) {
  return SevenTimerProvider(SevenTimerProvider::defaultClient(), [now] { return now; });
}

// Catches the provider's own refusal and nothing else: a decoding error from readReply escapes and
// fails the test instead of passing for a message.
std::string failureOf(const SevenTimerProvider& provider, const std::string& reply) {
  try {
    provider.toForecastSlots(readReply(reply));
  } catch (const ForecastUnavailableException& e) {
    return e.what();
  }
  return "<no failure>";
}

// ---- codes and stamps ----------------------------------------------------------

TEST(SevenTimerCodes, ConversionTables) {
  // Percentages for codes 1 to 9, stored from index 0: code 5 reads cloud[4] and gives 50.
  const int cloud[] = {3, 13, 25, 38, 50, 63, 75, 88, 97};
  for (int code = 1; code <= 9; ++code) EXPECT_EQ(SevenTimerProvider::cloudCoverPctFor(code), cloud[code - 1]);
  // The service counts seeing and transparency from 1 upwards while the internal scale runs the
  // other way: code 1 becomes 8 and code 8 becomes 1.
  for (int code = 1; code <= 8; ++code) {
    EXPECT_EQ(SevenTimerProvider::internalSeeingFor(code), 9 - code);
    EXPECT_EQ(SevenTimerProvider::internalTransparencyFor(code), 9 - code);
  }
  // An absent code, one below the range, a large negative one and one above the range give no
  // value; they are not clamped to the nearest valid code.
  for (std::optional<std::int32_t> code : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{0},
                                           std::optional<std::int32_t>{-9999}, std::optional<std::int32_t>{10}}) {
    EXPECT_EQ(SevenTimerProvider::cloudCoverPctFor(code), std::nullopt);
    EXPECT_EQ(SevenTimerProvider::internalSeeingFor(code), std::nullopt);
  }
  // Code 9 needs its own check because it is valid for cloud cover (97 %) but one past the end of
  // the seeing scale.
  EXPECT_EQ(SevenTimerProvider::internalSeeingFor(9), std::nullopt);
  EXPECT_EQ(SevenTimerProvider::internalTransparencyFor(0), std::nullopt);
}

TEST(SevenTimerCodes, InitStampAndWireDegrees) {
  // Outer whitespace is dropped, then exactly ten digits YYYYMMDDHH in UTC are required. Hour 24,
  // 29 February of a common year, a missing hour, added minutes and an inner blank give no value
  // rather than rolling over to a neighbouring time.
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> stamps[] = {
      {"2024010112", INIT},
      {" 2024010112 ", INIT},
      {"\t2024010100\n", INIT - 12 * 3600},
      {"2024022923", 1709247600},  // a leap day, last hour
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"2024010124", std::nullopt},
      {"2023022912", std::nullopt},
      {"20240101", std::nullopt},
      {"202401011200", std::nullopt},
      {"2024 10112", std::nullopt},
  };
  for (const auto& [stamp, epoch] : stamps) {
    EXPECT_EQ(SevenTimerProvider::parseInitEpochSec(stamp), epoch) << stamp.value_or("null");
  }
  // Six decimals, rounded and not cut: 179.9999996 becomes 180.000000. The digits are fixed
  // because these strings go into the request's query as they are.
  EXPECT_EQ(SevenTimerProvider::wireDeg(48.1), "48.100000");
  EXPECT_EQ(SevenTimerProvider::wireDeg(-3.14159265), "-3.141593");
  EXPECT_EQ(SevenTimerProvider::wireDeg(-71.5), "-71.500000");
  EXPECT_EQ(SevenTimerProvider::wireDeg(0.0), "0.000000");
  EXPECT_EQ(SevenTimerProvider::wireDeg(179.9999996), "180.000000");
}

// ---- wire format -----------------------------------------------------------------

TEST(SevenTimerWire, LenientReading) {
  // A field that is absent from the reply is not an error; the empty object equals a
  // default-constructed response.
  EXPECT_EQ(readReply("{}"), SevenTimerResponse{});
  const SevenTimerResponse r = readReply(
      R"({"product":"astro","init":"2024010112","dataseries":[{"timepoint":3,"cloudcover":1,"seeing":1,)"
      R"("transparency":8,"lifted_index":2,"rh2m":5,"wind10m":{"direction":"NW","speed":2},"temp2m":-3,"prec_type":"snow"}]})");
  // The same reply with its keys in another order, unknown keys at three levels (gust, extra,
  // note) and init sent as a number. It must equal r, so order and additions do not matter and the
  // number is read as text.
  EXPECT_EQ(readReply(R"({"dataseries":[{"prec_type":"snow","temp2m":-3,"wind10m":{"speed":2,"gust":9,"direction":"NW"},)"
                      R"("rh2m":5,"lifted_index":2,"transparency":8,"seeing":1,"cloudcover":1,"timepoint":3,"extra":[1]}],)"
                      R"("init":2024010112,"product":"astro","note":{"a":1}})"),
            r);
  // The printed form uses the wire names such as lifted_index and nests the wind; fields without a
  // value print as null.
  EXPECT_EQ(codec::textOf(r.dataseries->at(0)),
            "SevenTimerEntry(timepoint=3, cloudcover=1, seeing=1, transparency=8, lifted_index=2, rh2m=5, "
            "wind10m=SevenTimerWind(direction=NW, speed=2), temp2m=-3, prec_type=snow)");
  EXPECT_EQ(codec::textOf(readReply(R"({"init":"x"})")), "SevenTimerResponse(product=null, init=x, dataseries=null)");
  EXPECT_EQ(readReply(R"({"dataseries":[{"wind10m":null}]})"), readReply(R"({"dataseries":[{}]})"));
  EXPECT_EQ(readReply(R"({"dataseries":[{"wind10m":null}]})").dataseries->at(0).wind10m, std::nullopt);
  // Writing gives back the very text r was read from: compact, in declaration order, with numbers
  // unquoted.
  EXPECT_EQ(lenientJson::write(r),
            R"({"product":"astro","init":"2024010112","dataseries":[{"timepoint":3,"cloudcover":1,"seeing":1,)"
            R"("transparency":8,"lifted_index":2,"rh2m":5,"wind10m":{"direction":"NW","speed":2},"temp2m":-3,"prec_type":"snow"}]})");
  // Leniency ends where a value would be changed or guessed: 2.5 is not rounded to a code,
  // 3000000000 exceeds the 32-bit maximum of 2147483647 and is not wrapped, and an object, list or
  // text in the place of another kind is refused.
  for (const char* bad : {
           R"({"dataseries":[{"cloudcover":2.5}]})",
           R"({"dataseries":[{"timepoint":3000000000}]})",
           R"({"dataseries":{}})",
           R"({"dataseries":[{"wind10m":"NW"}]})",
           R"({"dataseries":[{"seeing":[1]}]})",
           R"({"init":{"y":2024}})",
           "not json at all {",
       }) {
    EXPECT_ANY_THROW(readReply(bad)) << bad;
  }
}

// ---- reply to slots ------------------------------------------------------------

TEST(SevenTimerSlots, StepsBecomeSlotsOrAreDropped) {
  // Twelve steps, of which four survive. A step is dropped on its own, without failing the reply,
  // when its timepoint or one of its three codes is absent, null or out of range; a negative
  // timepoint is valid and counts back from the init time.
  const auto slots = providerAt(INIT).toForecastSlots(readReply(R"({"init":"2024010112","dataseries":[
      {"timepoint":3,"cloudcover":1,"seeing":1,"transparency":8,"wind10m":{"direction":"N","speed":4}},
      {"timepoint":3,"cloudcover":0,"seeing":1,"transparency":1},
      {"timepoint":3,"cloudcover":10,"seeing":1,"transparency":1},
      {"timepoint":3,"cloudcover":2,"seeing":9,"transparency":1},
      {"timepoint":3,"cloudcover":2,"seeing":1,"transparency":0},
      {"cloudcover":2,"seeing":1,"transparency":1},
      {"timepoint":3,"seeing":1,"transparency":1},
      {"timepoint":3,"cloudcover":2,"seeing":null,"transparency":1},
      {"timepoint":3,"cloudcover":2,"seeing":1},
      {"timepoint":3,"cloudcover":9,"seeing":8,"transparency":1},
      {"timepoint":6,"cloudcover":5,"seeing":4,"transparency":5},
      {"timepoint":-3,"cloudcover":5,"seeing":4,"transparency":5}]})"));
  // Transparency comes before seeing in a slot, the reverse of the reply. The first step has cloud
  // 1, seeing 1 and transparency 8, which give 3, then 9 - 8 = 1, then 9 - 1 = 8. Its wind leaves
  // no trace in the slot.
  const std::vector<ForecastSlot> expected = {
      {INIT + 3 * 3600, 3, 1, 8, 0, false},
      {INIT + 3 * 3600, 97, 8, 1, 0, false},
      {INIT + 6 * 3600, 50, 4, 5, 0, false},
      {INIT - 3 * 3600, 50, 4, 5, 0, false},
  };
  EXPECT_EQ(slots, expected);
  // An empty dataseries is a valid reply with no slots, unlike a missing one, which is a failure.
  EXPECT_TRUE(providerAt(INIT).toForecastSlots(readReply(R"({"init":"2024010112","dataseries":[]})")).empty());
}

TEST(SevenTimerSlots, FailuresWithTheirMessages) {
  const auto at = providerAt(INIT);
  // The stamp is checked even when there are no steps to date. The message quotes it as received,
  // so the blanks of '  2024 ' stay visible although parsing trims them, and a missing stamp reads
  // null where an empty one reads ''.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"init":"2024010112"})", "7Timer response carried no dataseries"},
      {R"({"init":"2024010112","dataseries":null})", "7Timer response carried no dataseries"},
      {R"({"dataseries":[]})", "7Timer response carried no parseable init stamp (was 'null')"},
      {R"({"init":"","dataseries":[]})", "7Timer response carried no parseable init stamp (was '')"},
      {R"({"init":"2024-01-01","dataseries":[]})", "7Timer response carried no parseable init stamp (was '2024-01-01')"},
      {R"({"init":"  2024 ","dataseries":[]})", "7Timer response carried no parseable init stamp (was '  2024 ')"},
  };
  for (const auto& [reply, message] : cases) EXPECT_EQ(failureOf(at, reply), message) << reply;
}

// The stamp is the service's text: control characters reach the user's terminal only
// escaped, and a long one is cut.
TEST(SevenTimerSlots, AnUnreadableStampIsEscapedAndShortened) {
  const SevenTimerProvider at = providerAt(INIT);
  // The JSON escapes decode to real control characters, which the message must spell out again:
  // ESC as \x1B, NUL as \x00, CR and LF as \r and \n.
  EXPECT_EQ(failureOf(at, R"({"init":"20\u001b[2J24\r\n\u0000","dataseries":[]})"),
            "7Timer response carried no parseable init stamp (was '20\\x1B[2J24\\r\\n\\x00')");
  // 5000 digits must shrink to a message under 200 bytes, with an ellipsis before the closing
  // quote to show the cut.
  const std::string failure = failureOf(at, R"({"init":")" + std::string(5000, '9') + R"(","dataseries":[]})");
  EXPECT_LT(failure.size(), 200u) << failure;
  EXPECT_NE(failure.find("999\u2026')"), std::string::npos) << failure;
}

TEST(SevenTimerSlots, ModelRunsOlderThanADayAreRefused) {
  const std::string reply = R"({"init":"2024010112","dataseries":[{"timepoint":3,"cloudcover":1,"seeing":1,"transparency":8}]})";
  // The limit is inclusive: a run exactly 86400 s old still passes and one second more is refused.
  EXPECT_EQ(providerAt(INIT + 86400).toForecastSlots(readReply(reply)).size(), 1u);
  EXPECT_EQ(providerAt(INIT - 7200).toForecastSlots(readReply(reply)).size(), 1u);  // stamped in the future
  // 86401 s is 24.0003 h and prints as 24.0h, so the message can show the limit's own number;
  // below, 3 days and 1800 s print as 72.5h.
  EXPECT_EQ(failureOf(providerAt(INIT + 86401), reply),
            "7Timer returned a model run from 2024-01-01T12:00:00Z (24.0h old, beyond the 24h limit) \u2014 the "
            "upstream model appears stuck.");
  EXPECT_EQ(failureOf(providerAt(INIT + 3 * 86400 + 1800), reply),
            "7Timer returned a model run from 2024-01-01T12:00:00Z (72.5h old, beyond the 24h limit) \u2014 the "
            "upstream model appears stuck.");
  // With the largest possible clock value the age must not wrap round to something that passes.
  EXPECT_NE(failureOf(providerAt(INT64_MAX), reply), "<no failure>");
}

// ---- against a fake service ----------------------------------------------------

struct FakeSevenTimer {
  FakeServer fake;
  settings::ScopedSetting base;

  // The handler is registered and the server started before its address goes into the setting, so
  // a provider that reads the setting afterwards finds a server that answers.
  explicit FakeSevenTimer(FakeServer::Handler handler) : base(SevenTimerProvider::BASE_URL_SETTING, "") {
    fake.get("/bin/api.pl", std::move(handler));
    fake.start();
    settings::set(SevenTimerProvider::BASE_URL_SETTING, fake.baseUrl());
  }
};

// Both coordinates are exact in binary, so their six-decimal form in the expected query does not
// depend on rounding.
const Location SITE{42.25, -71.5, 40, "America/New_York"};

TEST(SevenTimerProvider, FullReplyGivesExactSlots) {
  const std::string body = testing::readFixture("forecast/seventimer-astro.json");
  // The handler holds body by reference; body is declared before service and therefore outlives
  // the server.
  FakeSevenTimer service([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");  // what the service declares
  });
  // The clock stands five hours after the run, yet the slot at INIT + 3 h is still expected: steps
  // already past are kept.
  const auto slots = providerAt(INIT + 5 * 3600).forecast(SITE, text::LocalDate{2024, 1, 1});
  const auto expected = codec::decode<std::vector<ForecastSlot>>(
      json::parse(testing::readFixture("forecast/seventimer-astro.slots.json")));
  ASSERT_EQ(slots.size(), 23u);  // one of 24 steps carries the service's missing-value marker
  EXPECT_EQ(slots, expected);
  // Spelt out by hand so that one slot is checked without relying on the expected-slots fixture.
  EXPECT_EQ(slots[0], (ForecastSlot{INIT + 3 * 3600, 3, 6, 8, 0, false}));

  const auto seen = service.fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The whole target is compared, so the order of the parameters and the fixed decimals are part
  // of what is tested.
  EXPECT_EQ(seen[0].target, "/bin/api.pl?lon=-71.500000&lat=42.250000&product=astro&output=json&ac=0");
  EXPECT_EQ(seen[0].body, "");
}

TEST(SevenTimerProvider, ErrorStatusNamesCodeAndReason) {
  FakeSevenTimer service([](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("<html>busy</html>", "text/html");
  });
  try {
    providerAt(INIT).forecast(SITE, text::LocalDate{2024, 1, 1});
    // FAIL records the failure and returns from the test; it does not throw, so the catch below
    // cannot swallow it.
    FAIL() << "no failure";
  } catch (const ForecastUnavailableException& e) {
    EXPECT_STREQ(e.what(), "7Timer returned HTTP 503 Service Unavailable");
    // The status itself is the reason, so no underlying exception is attached.
    EXPECT_FALSE(e.cause());
  }
}

// Real replies are about 25 KB: a body of several MiB is refused by the transfer, not
// read into memory and parsed.
TEST(SevenTimerProvider, AnOversizedReplyIsRefused) {
  FakeSevenTimer service([](const httplib::Request&, httplib::Response& res) {
    // Brackets around 6291456 blanks are valid JSON, an empty list, so the refusal can come from
    // the size and not from the parser.
    res.set_content("[" + std::string(6u << 20, ' ') + "]", "application/json");
  });
  try {
    providerAt(INIT).forecast(SITE, text::LocalDate{2024, 1, 1});
    FAIL() << "no failure";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.kind(), http::HttpError::Kind::TRANSFER);
    EXPECT_NE(std::string(e.what()).find("the reply body exceeds " + std::to_string(MAX_REPLY_BYTES) + " bytes"),
              std::string::npos)
        << e.what();
  }
}

TEST(SevenTimerProvider, StaleRunFromTheService) {
  FakeSevenTimer service([](const httplib::Request&, httplib::Response& res) {
    // No steps at all, yet the reply is refused: the age check does not depend on there being
    // slots to return.
    res.set_content(R"({"product":"astro","init":"2024010112","dataseries":[]})", "application/json");
  });
  try {
    providerAt(INIT + 86401).forecast(SITE, text::LocalDate{2024, 1, 2});
    FAIL() << "no failure";
  } catch (const ForecastUnavailableException& e) {
    EXPECT_NE(std::string(e.what()).find("(24.0h old, beyond the 24h limit)"), std::string::npos) << e.what();
  }
}

TEST(SevenTimerProvider, ARequestTimeOutIsTheClientsError) {
  // The handler needs the server that is built from it, so it reaches it through this pointer,
  // which is set before the request is sent.
  FakeServer* fakePtr = nullptr;
  FakeSevenTimer service([&fakePtr](const httplib::Request&, httplib::Response& res) {
    fakePtr->stall(5000);
    res.set_content("{}", "application/json");
  });
  fakePtr = &service.fake;
  const SevenTimerProvider provider(http::makeClient({.timeout = std::chrono::milliseconds(200)}),
                                    [] { return INIT; });
  // Started after the server is up, so the 3 s bound covers the request alone and leaves ample
  // room above the 200 ms time-out on a slow machine.
  const auto started = std::chrono::steady_clock::now();
  try {
    provider.forecast(SITE, text::LocalDate{2024, 1, 1});
    FAIL() << "no time-out";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.kind(), http::HttpError::Kind::TIMEOUT);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vesperline::forecast

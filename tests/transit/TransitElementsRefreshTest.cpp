/*
 * Runs a refresh of the cached elements from end to end: HTTP requests to loopback servers,
 * parsing of both catalogues' replies and the write to a cache file in a temporary folder. The
 * fixture serves both catalogues from one server and points the two base-address settings at it. A
 * test sets exo_ or nasa_, calls run, then checks the messages and the cache. Outcomes come in a
 * fixed order, ExoClock at index 0 and the archive at index 1. A source that fails keeps its
 * cached section and does not stop the other.
 */
#include "transit/TransitElementsRefresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "testing/FakeServer.h"
#include "testing/TempDir.h"
#include "testing/UntrustedTlsServer.h"

namespace vesperline::transit {
namespace {

namespace fs = std::filesystem;
using testing::FakeServer;
using testing::TempDir;
using Outcome = TransitElementsRefresh::SourceOutcome;

const char* EXO_PATH = "/database/planets_json";
// The target is compared exactly as sent, percent-encoding included, so a change of column, column
// order or filter shows up in the test.
const char* NASA_TARGET =
    "/TAP/sync?query=select%20pl_name%2Chostname%2Cra%2Cdec%2Csy_vmag%2Cpl_orbper%2Cpl_orbpererr1%2Cpl_orbpererr2%2C"
    "pl_tranmid%2Cpl_tranmiderr1%2Cpl_tranmiderr2%2Cpl_trandur%2Cpl_trandep%2Cpl_tranmid_systemref%2Csy_pmra%2Csy_pmdec%2C"
    "ra_reflink%20from%20pscomppars%20where%20tran_flag%3D1&format=json";
// The 815 ms show that the stamp is cut to whole seconds: rounding would give 08 where STAMP has
// 07.
const text::Instant NOW{1740860107, 815'000'000};  // 2025-03-01T20:15:07.815Z
const char* STAMP = "2025-03-01T20:15:07Z";

// The number in each key keeps entries from overwriting one another in the JSON object. Apart from
// the key, all entries are alike.
std::string exoClockBody(int planets, const std::string& name = "Planet") {
  std::string out = "{";
  for (int i = 0; i < planets; ++i) {
    if (i > 0) out += ",";
    out += "\"" + name + "-" + std::to_string(i) + "\":{\"ra_j2000\":\"06:30:32.79\",\"dec_j2000\":\"+29:40:20.3\","
           "\"t0_bjd_tdb\":2457010.5127,\"period_days\":1.09,\"duration_hours\":3.0}";
  }
  return out + "}";
}

// `planets` usable rows, then `noT0` rows without a mid-time and `noPeriod` rows without a period.
std::string nasaBody(int planets, int noT0 = 0, int noPeriod = 0) {
  std::string out = "[";
  // The text starts as a single bracket, so a size above 1 means a row is already there and a
  // comma is due. The extra fields go last and bring their own leading comma.
  auto row = [&out](int i, const char* extra) {
    if (out.size() > 1) out += ",";
    out += "{\"pl_name\":\"Row " + std::to_string(i) +
           " b\",\"ra\":97.64,\"dec\":29.67,\"pl_orbper\":1.09142,\"pl_tranmid\":2457010.512,\"pl_trandur\":3.0," +
           "\"pl_tranmid_systemref\":\"BJD-TDB\"" + extra + "}";
  };
  for (int i = 0; i < planets; ++i) row(i, "");
  // The null repeats a field the row has already written. This relies on the JSON parser letting
  // the last duplicate win, which leaves the row without a mid-time.
  for (int i = 0; i < noT0; ++i) row(i, ",\"pl_tranmid\":null");
  // Row numbers start at 0 again, so names repeat between the groups. These rows are counted by
  // their missing period, not by their name.
  for (int i = 0; i < noPeriod; ++i) row(i, ",\"pl_orbper\":null");
  return out + "]";
}

// What one catalogue answers. The defaults describe a successful JSON reply, so a test names just
// what differs.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

// Both catalogues on one loopback server; each answers what its Reply holds.
class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads exo_ when a request arrives, not when it is registered, so a test can swap
    // the reply between runs on the same server.
    server_.get(EXO_PATH, [this](const httplib::Request&, httplib::Response& res) { answer(exo_, res); });
    server_.get("/TAP/sync", [this](const httplib::Request&, httplib::Response& res) { answer(nasa_, res); });
    server_.start();
    // The settings need the address of the running server, so they are made after start. As
    // members they hold until the fixture is destroyed.
    exoUrl_.emplace(TransitElementsRefresh::EXO_CLOCK_BASE_URL_SETTING, server_.baseUrl());
    nasaUrl_.emplace(TransitElementsRefresh::NASA_ARCHIVE_BASE_URL_SETTING, server_.baseUrl());
  }

  static void answer(const Reply& r, httplib::Response& res) {
    res.status = r.status;
    // An empty body sets no content, so such a reply carries no content type either.
    if (!r.body.empty()) res.set_content(r.body, r.contentType.c_str());
  }

  // The fixed NOW makes the stamps independent of the clock. A test passes its own client when it
  // needs other limits than the default ones.
  std::vector<Outcome> run(const TransitElementsStore& store,
                           std::shared_ptr<const http::Client> client = TransitElementsRefresh::defaultClient()) {
    return TransitElementsRefresh(std::move(client)).refresh(store, NOW).outcomes;
  }

  // Each call makes a new store on the same path, so nothing is carried over in a store object
  // between a refresh and the check that follows.
  TransitElementsStore store() const { return TransitElementsStore(dir_ / "transit-elements.json", std::nullopt); }

  static std::vector<std::string> messages(const std::vector<Outcome>& outcomes) {
    std::vector<std::string> out;
    for (const auto& o : outcomes) out.push_back(o.message);
    return out;
  }

  // Two planets here and three in the archive reply, so the counts in the messages tell the
  // sources apart.
  Reply exo_{200, exoClockBody(2)};
  Reply nasa_{200, nasaBody(3)};
  // Declared after the replies, so it is destroyed before them and its handlers do not outlast the
  // data they read.
  FakeServer server_;
  TempDir dir_;
  // Optional because the value, the server's address, is known only once SetUp has started the
  // server.
  std::optional<settings::ScopedSetting> exoUrl_;
  std::optional<settings::ScopedSetting> nasaUrl_;
};

TEST_F(RefreshTest, AsksEachCatalogueOnceAndWritesBothSectionsAfterOthers) {
  const TransitElementsStore s = store();
  // A section from a source the refresh does not ask must survive, and it stays ahead of the new
  // ones.
  s.write(TransitElementsFile{.formatVersion = 1, .sections = {{"Elsewhere", "2020-01-01T00:00:00Z", {}, {}}}});
  const auto outcomes = run(s);
  EXPECT_EQ(messages(outcomes), (std::vector<std::string>{"ExoClock: 2 planets", "NASA Exoplanet Archive: 3 planets"}));
  EXPECT_TRUE(outcomes[0].ok && outcomes[1].ok);

  const auto seen = server_.requests();
  // One request for each catalogue: no retry and no probe beforehand.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, EXO_PATH);
  EXPECT_EQ(seen[1].target, NASA_TARGET);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), "Vesperline (transit predictor; fetched on the user's request)");
  }

  const TransitElementsFile doc = std::get<Found>(s.read()).file;
  ASSERT_EQ(doc.sections.size(), 3u);
  EXPECT_EQ(doc.sections[0].source, "Elsewhere");
  EXPECT_EQ(doc.sections[1].source, "ExoClock");
  EXPECT_EQ(doc.sections[2].source, "NASA Exoplanet Archive");
  EXPECT_EQ(doc.sections[1].fetchedAtUtc, STAMP);
  EXPECT_EQ(doc.sections[2].fetchedAtUtc, STAMP);
  EXPECT_EQ(doc.sections[2].planets.size(), 3u);
}

TEST_F(RefreshTest, AFailingSourceKeepsItsCachedSection) {
  const TransitElementsStore s = store();
  // It has no planets, but an old instant and a skip count. Comparing the section whole shows that
  // a failed fetch changes neither.
  const TransitElementsSection oldExo{"ExoClock", "2024-01-01T00:00:00Z", {}, SkipCounts{{{"no T0", 4}}}};
  s.write(TransitElementsFile{.formatVersion = 1, .sections = {oldExo}});
  exo_ = {503, "down"};
  // All 4000 rows share one position and one period and differ by name alone, so the count also
  // shows that a fetch does not merge similar rows.
  nasa_ = {200, nasaBody(4000)};
  const auto outcomes = run(s);
  EXPECT_EQ(messages(outcomes), (std::vector<std::string>{"ExoClock answered 503; kept the cached elements",
                                                          "NASA Exoplanet Archive: 4000 planets"}));
  EXPECT_FALSE(outcomes[0].ok);
  EXPECT_TRUE(outcomes[1].ok);
  const TransitElementsFile doc = std::get<Found>(s.read()).file;
  ASSERT_EQ(doc.sections.size(), 2u);
  EXPECT_EQ(doc.sections[0], oldExo);
  EXPECT_EQ(doc.sections[1].fetchedAtUtc, STAMP);
  EXPECT_EQ(doc.sections[1].planets.size(), 4000u);
}

TEST_F(RefreshTest, LeftOutEntriesAreSummed) {
  // The message adds the reasons up, 3 + 9 = 12, while the cached section keeps them apart.
  nasa_ = {200, nasaBody(5, 3, 9)};
  const auto outcomes = run(store());
  EXPECT_EQ(outcomes[0].message, "ExoClock: 2 planets");
  EXPECT_EQ(outcomes[1].message, "NASA Exoplanet Archive: 5 planets (12 left out)");
  EXPECT_EQ(store().readOrEmpty().sections[1].skipped, (SkipCounts{{{"no T0", 3}, {"no period", 9}}}));
}

TEST_F(RefreshTest, OnlyStatusesFrom200To299Succeed) {
  // 304 counts as a failure too, although in HTTP it means that a held copy is still current. The
  // cached section is kept either way.
  for (int status : {304, 404, 500}) {
    exo_ = {status, ""};
    const auto outcomes = run(store());
    EXPECT_FALSE(outcomes[0].ok) << status;
    EXPECT_EQ(outcomes[0].message, "ExoClock answered " + std::to_string(status) + "; kept the cached elements");
  }
  // The body of a failing status is not read, so it need not decode.
  for (const Reply& reply : {Reply{503, "busy", "text/plain; charset=x-unknown"},
                             Reply{503, "caf\xE9", "text/html; charset=utf-8"}}) {
    exo_ = reply;
    const auto outcomes = run(store());
    EXPECT_EQ(outcomes[0].message, "ExoClock answered 503; kept the cached elements") << reply.contentType;
  }
  // A body that is read must decode.
  exo_ = {200, exoClockBody(1), "application/json; charset=x-unknown"};
  // The body is plain ASCII and would parse, but the unknown charset alone is enough to refuse it.
  // rfind with position 0 tests for a prefix, here and in the tests below.
  EXPECT_EQ(run(store())[0].message.rfind("ExoClock could not be fetched (the reply declares a charset", 0), 0u);
  // Both ends of the range and one value between them.
  for (int status : {200, 203, 299}) {
    exo_ = {status, exoClockBody(1)};
    const auto outcomes = run(store());
    EXPECT_TRUE(outcomes[0].ok) << status;
    EXPECT_EQ(outcomes[0].message, "ExoClock: 1 planets");
  }
}

TEST_F(RefreshTest, NothingIsWrittenWhenNoSourceGivesPlanets) {
  // The fetch and the parse both work here. An object without planets still counts as a failure,
  // because an empty section would wipe out the cached planets.
  exo_ = {200, "{}"};
  nasa_ = {500, "oops"};
  const auto outcomes = run(store());
  EXPECT_EQ(messages(outcomes), (std::vector<std::string>{"ExoClock returned no usable planet; kept the cached elements",
                                                          "NASA Exoplanet Archive answered 500; kept the cached elements"}));
  EXPECT_FALSE(fs::exists(dir_ / "transit-elements.json"));
  // The folder is empty, so no temporary or partial file was left behind either.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(RefreshTest, ANewOrUnreadableCacheHoldsOnlyTheNewSections) {
  exo_ = {404, ""};
  run(store());
  // ExoClock failed and there was no cached section to keep, so the archive is the first entry.
  // The prefix also pins the field order in the file.
  EXPECT_EQ(files::readFile(dir_ / "transit-elements.json").rfind(R"({"formatVersion":1,"sections":[{"source":"NASA Exoplanet Archive",)", 0), 0u);
  EXPECT_EQ(store().readOrEmpty().sections.size(), 1u);

  // A truncated cache is unreadable; the next refresh replaces it with what it fetched.
  const std::string whole = files::readFile(dir_ / "transit-elements.json");
  // Without its last ten characters the outer object is never closed, so the text cannot parse.
  dir_.write("transit-elements.json", whole.substr(0, whole.size() - 10));
  EXPECT_TRUE(std::holds_alternative<Unreadable>(store().read()));
  exo_ = {200, exoClockBody(1)};
  nasa_ = {503, ""};
  run(store());
  const TransitElementsFile after = std::get<Found>(store().read()).file;
  // The archive failed in this run, and its earlier section is not salvaged from the truncated
  // text.
  ASSERT_EQ(after.sections.size(), 1u);
  EXPECT_EQ(after.sections[0].source, "ExoClock");
  EXPECT_EQ(after.formatVersion, 1);
}

TEST_F(RefreshTest, AParserRejectionEndsItsSourceWithTheParsersMessage) {
  // Over two runs each source gets one reply of the wrong JSON kind and one that breaks off. The
  // wrong kind gives a sentence about the expected shape, and broken text gives a message with the
  // line number.
  exo_ = {200, "[]"};
  nasa_ = {200, "[{\"pl_name\": \"cut off"};
  const auto outcomes = run(store());
  EXPECT_EQ(outcomes[0].message,
            "ExoClock could not be fetched (the ExoClock response is not a JSON object of planets); kept the cached elements");
  const std::string& m = outcomes[1].message;
  EXPECT_EQ(m.rfind("NASA Exoplanet Archive could not be fetched (", 0), 0u) << m;
  EXPECT_NE(m.find("line 1"), std::string::npos) << m;
  // 27 is the length of the expected ending, from the closing parenthesis to the last letter.
  EXPECT_EQ(m.substr(m.size() - 27), "); kept the cached elements") << m;
  exo_ = {200, "{"};
  nasa_ = {200, "{}"};
  const auto again = run(store());
  EXPECT_NE(again[0].message.find("line 1"), std::string::npos) << again[0].message;
  EXPECT_EQ(again[1].message,
            "NASA Exoplanet Archive could not be fetched (the NASA Exoplanet Archive response is not a JSON array of "
            "planets); kept the cached elements");
}

TEST_F(RefreshTest, Latin1RepliesAreDecodedAndLoopbackRedirectsFollowed) {
  server_.get("/moved", [](const httplib::Request&, httplib::Response& res) {
    // The byte E9 is the accented letter in ISO-8859-1, but before an r it is not valid UTF-8. The
    // name comes out right only if the declared charset is used.
    res.set_content(std::string("{\"a\":{\"name\":\"Kepl\xE9r-7 b\",\"ra_j2000\":\"1\",\"dec_j2000\":\"2\",") +
                        "\"t0_bjd_tdb\":2457010.5,\"period_days\":1.5,\"duration_hours\":2}}",
                    "application/json; charset=ISO-8859-1");
  });
  const std::string base = server_.baseUrl();
  // The ExoClock address answers 302 with a Location on another loopback server.
  FakeServer redirector;
  redirector.get(EXO_PATH, [base](const httplib::Request&, httplib::Response& res) { res.set_redirect(base + "/moved", 302); });
  redirector.start();
  // Lies over the fixture's setting until the test ends, so ExoClock goes to the redirector while
  // the archive stays on the fixture's server.
  const settings::ScopedSetting exoBase(TransitElementsRefresh::EXO_CLOCK_BASE_URL_SETTING, redirector.baseUrl());
  const auto outcomes = run(store());
  EXPECT_EQ(outcomes[0].message, "ExoClock: 1 planets");
  // The single byte of the reply has become the two-byte UTF-8 form.
  EXPECT_EQ(store().readOrEmpty().sections[0].planets[0].planetName, "Kepl\u00e9r-7 b");
}

TEST_F(RefreshTest, TheClientsSafeguardsEndTheSource) {
  // A redirect to plain http away from loopback is refused.
  FakeServer redirector;
  redirector.get(EXO_PATH, [](const httplib::Request&, httplib::Response& res) {
    // The redirector itself is plain http on loopback, which is allowed. It is the target away
    // from loopback that ends the fetch.
    res.set_redirect("http://example.com/planets_json", 302);
  });
  redirector.start();
  {
    const settings::ScopedSetting exoBase(TransitElementsRefresh::EXO_CLOCK_BASE_URL_SETTING, redirector.baseUrl());
    const auto outcomes = run(store());
    EXPECT_EQ(outcomes[0].message.rfind("ExoClock could not be fetched (", 0), 0u) << outcomes[0].message;
    // The refusal ends ExoClock alone, and the archive is still fetched.
    EXPECT_TRUE(outcomes[1].ok);
  }
  // A certificate nobody vouches for is refused.
  const testing::UntrustedTlsServer tls;
  {
    const settings::ScopedSetting exoBase(TransitElementsRefresh::EXO_CLOCK_BASE_URL_SETTING, tls.baseUrl());
    const auto outcomes = run(store());
    EXPECT_EQ(outcomes[0].message.rfind("ExoClock could not be fetched (", 0), 0u) << outcomes[0].message;
    // The prefix alone would also match a refused connection, so the reason must mention the
    // certificate.
    EXPECT_NE(outcomes[0].message.find("certificate"), std::string::npos) << outcomes[0].message;
  }
  // A body over the cap is not read whole.
  http::ClientOptions capped = TransitElementsRefresh::defaultClientOptions();
  capped.maxBodyBytes = 100;
  // Fifty entries of more than 100 bytes each put the body far over the cap.
  exo_ = {200, exoClockBody(50)};
  const auto outcomes = run(store(), http::makeClient(capped));
  EXPECT_EQ(outcomes[0].message.rfind("ExoClock could not be fetched (", 0), 0u) << outcomes[0].message;
  EXPECT_NE(outcomes[0].message.find("exceeds 100 bytes"), std::string::npos) << outcomes[0].message;
}

TEST_F(RefreshTest, ASlowOrRefusedSourceEndsAndTheNextIsStillTried) {
  // The default limits, two minutes overall and five seconds to connect, are checked by value
  // because the runs below use much shorter ones.
  EXPECT_EQ(TransitElementsRefresh::defaultClientOptions().timeout, std::chrono::milliseconds(120'000));
  EXPECT_EQ(TransitElementsRefresh::defaultClientOptions().connectTimeout, std::chrono::milliseconds(5'000));
  FakeServer slow;
  slow.get(EXO_PATH, [&slow](const httplib::Request&, httplib::Response& res) {
    // The reply is held back for up to ten seconds, far beyond the 300 ms limit, so the timeout
    // ends the request.
    slow.stall(10'000);
    res.set_content("{}", "application/json");
  });
  slow.start();
  http::ClientOptions quick = TransitElementsRefresh::defaultClientOptions();
  quick.timeout = std::chrono::milliseconds(300);
  quick.connectTimeout = std::chrono::milliseconds(200);
  {
    // The block undoes this setting before another one for the same name is made below.
    const settings::ScopedSetting exoBase(TransitElementsRefresh::EXO_CLOCK_BASE_URL_SETTING, slow.baseUrl());
    const auto outcomes = run(store(), http::makeClient(quick));
    EXPECT_NE(outcomes[0].message.find("timed out after 300 ms"), std::string::npos) << outcomes[0].message;
    EXPECT_EQ(outcomes[1].message, "NASA Exoplanet Archive: 3 planets");
  }
  // Nothing listens on this port, so the failure is one of connecting and not of a late reply.
  const settings::ScopedSetting exoBase(TransitElementsRefresh::EXO_CLOCK_BASE_URL_SETTING,
                                        "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()));
  const auto outcomes = run(store(), http::makeClient(quick));
  // The message gives the method and the address before the reason, so the user can see which
  // request failed.
  EXPECT_EQ(outcomes[0].message.rfind("ExoClock could not be fetched (GET http://127.0.0.1:", 0), 0u) << outcomes[0].message;
  EXPECT_TRUE(outcomes[1].ok);
}

TEST_F(RefreshTest, AnUnwritableCacheTurnsOkLinesIntoWriteFailures) {
  // A plain file stands where the parent folder should be, so the folder cannot be created
  // whatever rights the user running the test has.
  dir_.write("blocker", "a file where a folder should be");
  const TransitElementsStore s(dir_ / "blocker" / "transit-elements.json", std::nullopt);
  exo_ = {503, ""};
  nasa_ = {200, nasaBody(2)};
  auto outcomes = run(s);
  ASSERT_EQ(outcomes.size(), 2u);
  // This source had nothing new to store, so its line keeps the reason for the fetch and is not
  // turned into a write failure.
  EXPECT_EQ(outcomes[0].message, "ExoClock answered 503; kept the cached elements");
  EXPECT_EQ(outcomes[1].message.rfind("NASA Exoplanet Archive was fetched but the cache " + s.path().string() +
                                          " could not be written (",
                                      0),
            0u)
      << outcomes[1].message;
  // The fetch worked, but its planets did not reach the cache, so the outcome is not ok.
  EXPECT_FALSE(outcomes[1].ok);
  // Now both fetches succeed, and the failed write turns both lines.
  exo_ = {200, exoClockBody(1)};
  outcomes = run(s);
  EXPECT_EQ(outcomes[0].message.rfind("ExoClock was fetched but the cache ", 0), 0u);
  EXPECT_EQ(outcomes[1].message.rfind("NASA Exoplanet Archive was fetched but the cache ", 0), 0u);
  // The reason in parentheses ends the line, with no remark about kept elements after it.
  EXPECT_EQ(outcomes[1].message.back(), ')');
}

// An error without a message shows the name of its type.
struct Silent : std::exception {
  // An empty text leaves the outcome nothing to quote, so the type's name has to take its place.
  const char* what() const noexcept override { return ""; }
};
// Throws before any network is used, so the test below needs neither the fixture's server nor its
// settings.
struct SilentClient final : http::Client {
  http::Response send(const http::Request&) const override { throw Silent(); }
};

TEST(RefreshErrors, AnErrorWithoutAMessageShowsItsTypeName) {
  const TempDir dir;
  const auto outcomes =
      TransitElementsRefresh(std::make_shared<SilentClient>()).refresh(TransitElementsStore(dir / "e.json", std::nullopt), NOW).outcomes;
  // The name appears in readable, demangled form. The wording for the unnamed namespace comes from
  // the platform's C++ runtime.
  EXPECT_EQ(outcomes[0].message,
            "ExoClock could not be fetched (vesperline::transit::(anonymous namespace)::Silent); kept the cached elements");
  // The archive request goes through the same client and fails as well, so the report has no
  // success to show.
  EXPECT_FALSE(TransitElementsRefresh::Report{outcomes}.anyOk());
}

}  // namespace
}  // namespace vesperline::transit

/*
 * Sends form queries through a list of TAP sites and checks which one answers, which are asked and
 * what error comes out when none does. A site that fails is marked down until a time on the given
 * clock; marked sites go behind the others in the asking order, and a good table clears the mark.
 * Fake sites on the loopback address count their requests, a hand-moved clock runs the marks out,
 * and fake clients stand in where cancellation or the request itself is looked at.
 */
#include "catalog/SimbadTap.h"

#include <gtest/gtest.h>

#include "catalog/SimbadClient.h"
#include "catalog/SimbadTesting.h"
#include "support/settings/Settings.h"

namespace vesperline::catalog {
namespace {

using testing::ManualClock;
using testing::table;
using testing::TapReply;
using testing::TapSite;

const SimbadTap::Form FORM = {{"REQUEST", "doQuery"}, {"query", "SELECT 1"}};

// The primary answers 503, the mirror a table. The sites and the clock are declared before the tap
// because its initializer takes their addresses and the clock's function, and members are built in
// that order.
struct TwoSites {
  TapSite primary{TapReply{503, "down", "text/plain"}};
  TapSite mirror{table("main_id,ra,dec\n\"M 1\",1,2\n")};
  ManualClock clock;
  SimbadTap tap{SimbadClient::defaultClient(), {primary.url(), mirror.url()}, clock.fn()};
};

TEST(SimbadTap, PrimaryDownServesTheMirrorAndAsksItFirstForAMinute) {
  TwoSites s;
  EXPECT_EQ(s.tap.query(FORM), "main_id,ra,dec\n\"M 1\",1,2\n");
  EXPECT_EQ(s.primary.asked(), 1u);
  EXPECT_EQ(s.mirror.asked(), 1u);
  EXPECT_EQ(s.tap.askingOrder(), (std::vector<std::string>{s.mirror.url(), s.primary.url()}));

  s.tap.query(FORM);  // the mirror answers at once: the primary is not asked
  EXPECT_EQ(s.primary.asked(), 1u);
  EXPECT_EQ(s.mirror.asked(), 2u);

  // A mark equal to the clock counts as up again.
  s.clock.advance(SimbadTap::DOWN_MS - 1);
  // The clock stood at 1000000 when the primary failed, so its mark runs to 1000000 + DOWN_MS. One
  // millisecond short of that the mirror still leads; the next millisecond brings the primary
  // back.
  EXPECT_EQ(s.tap.askingOrder().front(), s.mirror.url());
  s.clock.advance(1);
  EXPECT_EQ(s.tap.askingOrder().front(), s.primary.url());
}

TEST(SimbadTap, BothFailingRaisesTheMirrorsMessageAndRenewsBothMarks) {
  TwoSites s;
  // A status other than the primary's 503 shows whose error comes out: that of the last site
  // asked.
  s.mirror.answer(TapReply{500, "", "text/plain"});
  try {
    s.tap.query(FORM);
    FAIL() << "expected a failure";
  } catch (const SimbadError& e) {
    EXPECT_STREQ(e.what(), "SIMBAD (127.0.0.1) returned 500 Internal Server Error");
  }
  // Both down: both still asked, in configured order.
  EXPECT_EQ(s.tap.askingOrder(), (std::vector<std::string>{s.primary.url(), s.mirror.url()}));
  // Half a minute on, both marks still hold, yet both sites are asked: a mark changes the order
  // and does not shut a site out.
  s.clock.advance(30000);
  EXPECT_THROW(s.tap.query(FORM), SimbadError);
  EXPECT_EQ(s.primary.asked(), 2u);
  EXPECT_EQ(s.mirror.asked(), 2u);
  // Renewed at the second failure: still down 59 s after the first mark ran out.
  s.clock.advance(SimbadTap::DOWN_MS - 1);
  EXPECT_EQ(s.tap.askingOrder(), (std::vector<std::string>{s.primary.url(), s.mirror.url()}));
  s.primary.answer(table("main_id\n"));
  EXPECT_EQ(s.tap.query(FORM), "main_id\n");
  // A table clears the primary's mark at once; the mirror stays down.
  EXPECT_EQ(s.tap.askingOrder(), (std::vector<std::string>{s.primary.url(), s.mirror.url()}));
  s.primary.answer(TapReply{503, "", "text/plain"});
  s.mirror.answer(table("main_id\n"));
  s.tap.query(FORM);
  // The primary failed again and the mirror's table cleared its mark. Had that mark stayed, both
  // would be down and the order would be the configured one.
  EXPECT_EQ(s.tap.askingOrder(), (std::vector<std::string>{s.mirror.url(), s.primary.url()}));
}

TEST(SimbadTap, RepliesThatAreNoTableFailTheSite) {
  // Status 200 throughout, so it is the body that fails the site. The last case has the column
  // asked for, but not in first place.
  const std::vector<std::pair<std::string, TapReply>> cases = {
      {"HTML error page", TapReply{200, "  <html><body>Oops</body></html>", "text/html"}},
      {"XML error document", TapReply{200, "<?xml version=\"1.0\"?><VOTABLE/>", "text/xml"}},
      {"empty body", TapReply{200, "", "text/csv"}},
      {"white space only", TapReply{200, " \r\n\t ", "text/csv"}},
      {"another first column", TapReply{200, "ra,dec,main_id\n1,2,M 1\n", "text/csv"}},
  };
  for (const auto& [what, reply] : cases) {
    SCOPED_TRACE(what);
    TapSite site(reply);
    ManualClock clock;
    SimbadTap tap(SimbadClient::defaultClient(), {site.url()}, clock.fn());
    try {
      tap.query(FORM);
      ADD_FAILURE() << "expected a failure";
    } catch (const SimbadError& e) {
      EXPECT_STREQ(e.what(), "SIMBAD (127.0.0.1) did not answer with a table");
    }
  }
}

// Each site is asked once: a redirect is a status outside 200-299 like any other, and
// the address it names is never asked.
TEST(SimbadTap, RedirectsFailTheSiteWithoutBeingFollowed) {
  for (const auto& [status, text] : {std::pair{302, "302 Found"}, std::pair{307, "307 Temporary Redirect"}}) {
    SCOPED_TRACE(status);
    testing::FakeServer site;
    // The address is read when the request arrives, after start, and not when the handler is set
    // up.
    site.post(testing::TAP_PATH, [&site, status = status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(site.baseUrl() + "/elsewhere", status);
    });
    const auto answer = [](const httplib::Request&, httplib::Response& res) {
      res.set_content("main_id,ra,dec\n\"M 1\",1,2\n", "text/csv");
    };
    // Both methods answer with a good table: a client following a 302 may switch to GET while a
    // 307 keeps POST, so following either would make the query succeed and the test fail.
    site.get("/elsewhere", answer);
    site.post("/elsewhere", answer);
    site.start();
    SimbadTap tap(SimbadClient::defaultClient(), {site.baseUrl() + testing::TAP_PATH});
    try {
      tap.query(FORM);
      ADD_FAILURE() << "expected a failure";
    } catch (const SimbadError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("SIMBAD (127.0.0.1) returned ") + text);
    }
    EXPECT_EQ(site.requests().size(), 1u);
  }
}

// A reply whose body does not decode fails that site's attempt; the next site answers.
TEST(SimbadTap, RepliesThatDoNotDecodeFailTheSite) {
  // The first case declares no charset and is read as UTF-8. The last body is plain ASCII; the
  // charset name alone fails it.
  const std::vector<std::pair<std::string, TapReply>> cases = {
      {"malformed UTF-8", table("main_id,ra,dec\n\"M \xC3\x28\",1,2\n")},
      {"malformed declared UTF-8", TapReply{200, "main_id,ra,dec\n\"M \xFF\",1,2\n", "text/csv; charset=utf-8"}},
      {"an unknown charset", TapReply{200, "main_id,ra,dec\n", "text/csv; charset=x-mars"}},
  };
  for (const auto& [what, reply] : cases) {
    SCOPED_TRACE(what);
    TapSite bad(reply);
    TapSite good(table("main_id,ra,dec\n\"M 1\",1,2\n"));
    ManualClock clock;
    SimbadTap tap(SimbadClient::defaultClient(), {bad.url(), good.url()}, clock.fn());
    EXPECT_EQ(tap.query(FORM), "main_id,ra,dec\n\"M 1\",1,2\n");
    EXPECT_EQ(bad.asked(), 1u);
    EXPECT_EQ(tap.askingOrder().front(), good.url());

    // With no site to fall back on, the decode error reaches the caller as an HttpError of its own
    // kind.
    SimbadTap alone(SimbadClient::defaultClient(), {bad.url()}, clock.fn());
    try {
      alone.query(FORM);
      ADD_FAILURE() << "expected a failure";
    } catch (const http::HttpError& e) {
      EXPECT_EQ(e.kind(), http::HttpError::Kind::DECODE);
    }
  }
}

TEST(SimbadTap, HeaderOnlyAndLeadingBlankLinesAreTablesReturnedUntrimmed) {
  // In the second body the header follows blank lines and is quoted, padded and in upper case; the
  // blank lines before it come back to the caller too.
  for (const std::string body : {"main_id,ra,dec\n", "\n\n  \r\n\" MAIN_ID \",ra\n\"M 1\",1\n\n"}) {
    TapSite site(table(body));
    SimbadTap tap(SimbadClient::defaultClient(), {site.url()});
    EXPECT_EQ(tap.query(FORM), body);
  }
}

// A reply is a table when its first header cell is the column asked for, in any case, quoted
// or padded with spaces (a no-break space too), on a line of its own or before more columns.
TEST(SimbadTap, AReplyIsATableWhenItsFirstHeaderIsTheColumnAskedFor) {
  EXPECT_TRUE(SimbadTap::isTable("main_id", "main_id"));
  EXPECT_TRUE(SimbadTap::isTable("\" MAIN_ID \" ,ra\nx", "main_id"));
  EXPECT_TRUE(SimbadTap::isTable("\"\"main_id\"\",ra", "main_id"));
  EXPECT_TRUE(SimbadTap::isTable("main_id\r\nra", "main_id"));
  EXPECT_TRUE(SimbadTap::isTable("\u00a0main_id\u00a0,ra", "main_id"));
  EXPECT_FALSE(SimbadTap::isTable("ra,main_id", "main_id"));
  // The whole cell is compared: a name that merely begins with the column's does not count.
  EXPECT_FALSE(SimbadTap::isTable("main_idx,ra", "main_id"));
  EXPECT_FALSE(SimbadTap::isTable("", "main_id"));
}

TEST(SimbadTap, ClosedPortFailsWithTheClientsMessageAndMarksTheSite) {
  // Nothing listens on this port, so the attempt ends without any HTTP status.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + testing::TAP_PATH;
  TapSite mirror(table("main_id\n"));
  ManualClock clock;
  SimbadTap tap(SimbadClient::defaultClient(), {closed, mirror.url()}, clock.fn());
  EXPECT_EQ(tap.query(FORM), "main_id\n");
  EXPECT_EQ(tap.askingOrder().front(), mirror.url());

  SimbadTap alone(SimbadClient::defaultClient(), {closed}, clock.fn());
  try {
    alone.query(FORM);
    FAIL() << "expected a failure";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.kind(), http::HttpError::Kind::CONNECT);
  }
}

TEST(SimbadTap, NoMirrorConfigured) {
  SimbadTap tap(SimbadClient::defaultClient(), {});
  try {
    tap.query(FORM);
    FAIL() << "expected a failure";
  } catch (const SimbadError& e) {
    EXPECT_STREQ(e.what(), "no SIMBAD mirror configured");
  }
}

// A client that cancels the lookup while the first site is being asked.
class CancellingClient final : public http::Client {
 public:
  explicit CancellingClient(Cancellation& cancel) : cancel_(cancel) {}
  http::Response send(const http::Request& request) const override {
    asked.push_back(request.url);
    // Cancelled before the throw, so the tap meets an ordinary transfer error with the
    // cancellation already set and must tell it from a site failure.
    cancel_.cancel();
    throw http::HttpError(http::HttpError::Kind::TRANSFER, "aborted");
  }
  mutable std::vector<std::string> asked;

 private:
  // The cancellation is not owned and must outlive the client.
  Cancellation& cancel_;
};

TEST(SimbadTap, CancellationLeavesNoMarkAndAsksNoFurtherSite) {
  Cancellation cancel;
  auto client = std::make_shared<CancellingClient>(cancel);
  const std::vector<std::string> sites = {"https://a.example/simbad/sim-tap/sync", "https://b.example/simbad/sim-tap/sync"};
  SimbadTap tap(client, sites);
  EXPECT_THROW(tap.query(FORM, "main_id", &cancel), SimbadCancelled);
  EXPECT_EQ(client->asked, std::vector<std::string>{sites[0]});
  // The first site threw; a mark would have moved it behind the second.
  EXPECT_EQ(tap.askingOrder(), sites);
  // Cancelled before it starts: nothing is asked at all.
  EXPECT_THROW(tap.query(FORM, "main_id", &cancel), SimbadCancelled);
  EXPECT_EQ(client->asked.size(), 1u);
}

TEST(SimbadTap, RequestIsAPostOfTheFormInOrderWithTheLookupsTimeOut) {
  class Recording final : public http::Client {
   public:
    http::Response send(const http::Request& r) const override {
      seen = r;
      return http::Response{200, "OK", "text/csv", "main_id\n"};
    }
    mutable http::Request seen;
  };
  auto client = std::make_shared<Recording>();
  SimbadTap tap(client, {"https://x.example/simbad/sim-tap/sync"});
  // Fields go out as given, b before a, and the blank in the second value becomes a plus sign.
  tap.query({{"b", "2"}, {"a", "1 2"}});
  EXPECT_EQ(client->seen.method, http::Request::Method::POST);
  EXPECT_EQ(client->seen.url, "https://x.example/simbad/sim-tap/sync");
  EXPECT_TRUE(client->seen.query.empty());
  EXPECT_EQ(client->seen.body, "b=2&a=1+2");
  EXPECT_EQ(client->seen.timeout, std::chrono::milliseconds(15000));
  EXPECT_EQ(client->seen.redirects, http::Request::Redirects::REFUSE);
}

TEST(SimbadTap, MirrorsComeFromTheSetting) {
  EXPECT_EQ(SimbadTap::configuredMirrors(), SimbadTap::MIRRORS());
  EXPECT_EQ(SimbadTap::MIRRORS().size(), 2u);
  for (const auto& url : SimbadTap::MIRRORS()) {
    EXPECT_TRUE(url.starts_with("https://"));
    EXPECT_TRUE(url.ends_with("/simbad/sim-tap/sync"));
  }
  {
    // The blank after the comma is dropped. The braces end this override before the next one
    // starts.
    settings::ScopedSetting s(SimbadTap::MIRRORS_SETTING, "http://127.0.0.1:1/a, http://127.0.0.1:2/b");
    EXPECT_EQ(SimbadTap::configuredMirrors(), (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:2/b"}));
  }
  settings::ScopedSetting none(SimbadTap::MIRRORS_SETTING, "");
  EXPECT_TRUE(SimbadTap::configuredMirrors().empty());
  // Port and path are cut off; the brackets of an IPv6 address stay, and its own colons are not
  // taken for a port's.
  EXPECT_EQ(SimbadTap::hostOf("https://simbad.example.org:8443/simbad/sim-tap/sync"), "simbad.example.org");
  EXPECT_EQ(SimbadTap::hostOf("http://[::1]:80/x"), "[::1]");
}

}  // namespace
}  // namespace vesperline::catalog

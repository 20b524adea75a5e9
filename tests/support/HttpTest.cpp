#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/http/Http.h"
#include "testing/FakeServer.h"
#include "testing/UntrustedTlsServer.h"

namespace vesperline::http {
namespace {

using testing::FakeServer;
using testing::RawReplyServer;

HttpError::Kind failureKind(const Client& client, const Request& request) {
  try {
    client.send(request);
  } catch (const HttpError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no HttpError";
  return HttpError::Kind::TRANSFER;
}

TEST(Http, GetSendsTheQueryInOrderAndReadsTheReply) {
  FakeServer fake;
  fake.get("/bin/api.pl", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\":true}", "application/json");
  });
  fake.start();
  auto client = makeClient();
  Response r = client->send(Request::get(fake.baseUrl() + "/bin/api.pl",
                                         {{"lon", "-71.500000"}, {"lat", "42.250000"}, {"q", "a b&c=d/é"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reasonPhrase, "OK");
  EXPECT_TRUE(r.isSuccess());
  EXPECT_EQ(r.body, "{\"ok\":true}");
  const auto all = fake.requests();
  ASSERT_EQ(all.size(), 1u);
  const auto& seen = all[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/bin/api.pl?lon=-71.500000&lat=42.250000&q=a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(seen.body, "");
}

TEST(Http, PostSendsJsonAndFormBodiesExactly) {
  FakeServer fake;
  fake.post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.body, "text/plain");
  });
  fake.start();
  auto client = makeClient();
  const std::string json = R"({"APIKey":"k\"1","Latitude":48.25})";
  Response r = client->send(Request::postJson(fake.baseUrl() + "/echo", json));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.reasonPhrase, "Created");
  EXPECT_EQ(r.body, json);
  client->send(Request::postForm(fake.baseUrl() + "/echo", {{"query", "SELECT * FROM t"}, {"f", "a&b=c+d"}}));
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Expect"), "");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[1].body, "query=SELECT+%2A+FROM+t&f=a%26b%3Dc%2Bd");
}

TEST(Http, ReasonPhraseComesFromTheStatusLineWithTheStandardTextAsFallback) {
  struct Case {
    const char* statusLine;
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 503 Back Soon", 503, "Back Soon"},
      {"HTTP/1.1 503 ", 503, "Service Unavailable"},
      {"HTTP/1.1 404", 404, "Not Found"},
      {"HTTP/1.0 299 Fine", 299, "Fine"},
      {"HTTP/1.1 599 ", 599, "Unknown"},
  };
  auto client = makeClient();
  for (const auto& c : cases) {
    RawReplyServer raw(std::string(c.statusLine) + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
    Response r = client->send(Request::get(raw.baseUrl() + "/"));
    EXPECT_EQ(r.status, c.status) << c.statusLine;
    EXPECT_EQ(r.reasonPhrase, c.reason) << c.statusLine;
    EXPECT_EQ(r.body, "no");
  }
}

TEST(Http, BodyIsDecodedByItsDeclaredCharset) {
  FakeServer fake;
  fake.get("/latin1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("caf\xE9 \x80", "text/plain; charset=\"ISO-8859-1\"");
  });
  fake.get("/cp1252", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("caf\xE9 \x80", "text/plain; format=x; Charset=windows-1252");
  });
  fake.get("/utf16", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string("\xFF\xFE" "a\0\xE9\0=\xD8\x0B\xDE", 10), "text/plain; charset=utf-16");
  });
  fake.get("/plain", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("caf\xC3\xA9", "application/json");
  });
  fake.get("/odd", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain; charset=koi8-r");
  });
  fake.get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("caf\xE9", "text/csv");
  });
  fake.get("/broken-utf8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("M \xC3\x28", "text/csv; charset=UTF-8");
  });
  fake.get("/odd-503", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/plain; charset=x-unknown");
  });
  fake.start();
  auto client = makeClient();
  const auto text = [&](const char* path) { return client->send(Request::get(fake.baseUrl() + path)).text(); };
  EXPECT_EQ(text("/latin1"), "caf\xC3\xA9 \xC2\x80");
  EXPECT_EQ(text("/cp1252"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(text("/utf16"), "a\xC3\xA9\xF0\x9F\x98\x8B");
  EXPECT_EQ(text("/plain"), "caf\xC3\xA9");
  // A body that does not decode fails only when it is read: its status is a reply.
  for (const char* path : {"/odd", "/broken", "/broken-utf8", "/odd-503"}) {
    SCOPED_TRACE(path);
    const Response r = client->send(Request::get(fake.baseUrl() + path));
    EXPECT_EQ(r.status, std::string(path) == "/odd-503" ? 503 : 200);
    try {
      r.text();
      ADD_FAILURE() << "decoded";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::DECODE);
    }
  }
}

TEST(Http, ATimeOutEndsTheExchange) {
  FakeServer fake;
  fake.get("/slow", [&fake](const httplib::Request&, httplib::Response& res) {
    fake.stall(5000);
    res.set_content("late", "text/plain");
  });
  fake.start();
  const auto started = std::chrono::steady_clock::now();
  Request request = Request::get(fake.baseUrl() + "/slow");
  request.timeout = std::chrono::milliseconds(150);
  try {
    makeClient()->send(request);
    FAIL() << "no time-out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::TIMEOUT);
    EXPECT_NE(std::string(e.what()).find("timed out after 150 ms"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // The client's own limit applies when the request names none.
  EXPECT_EQ(failureKind(*makeClient({.timeout = std::chrono::milliseconds(150)}), Request::get(fake.baseUrl() + "/slow")),
            HttpError::Kind::TIMEOUT);
}

TEST(Http, FailuresNameNeitherQueryNorBody) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/api";
  try {
    Request r = Request::postJson(url + "?token=secret-in-query", R"({"APIKey":"secret-in-body"})");
    makeClient()->send(r);
    FAIL() << "connected to nothing";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::CONNECT);
    const std::string what = e.what();
    EXPECT_NE(what.find("POST " + url), std::string::npos) << what;
    EXPECT_EQ(what.find("secret"), std::string::npos) << what;
  }
}

TEST(Http, PlainHttpOnlyForLoopbackHosts) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.200.3.4", "[::1]", "::1"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"example.com", "127.0.0.1.example.com", "128.0.0.1", "127.0.0", "127.0.0.256", "10.0.0.1",
                           "[::2]", "localhost.evil", ""}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
  EXPECT_NO_THROW(requireAllowedUrl("https://www.7timer.info/bin/api.pl"));
  EXPECT_NO_THROW(requireAllowedUrl("http://127.0.0.1:8080/x"));
  auto client = makeClient();
  for (const char* url : {"http://example.com/x", "ftp://127.0.0.1/x", "file:///etc/passwd", "not a url"}) {
    EXPECT_EQ(failureKind(*client, Request::get(url)), HttpError::Kind::REFUSED_ADDRESS) << url;
  }
}

// A server on 127.0.0.1 with a certificate nobody vouches for: the client must refuse it.
TEST(Http, TlsPeersAreVerified) {
  const testing::UntrustedTlsServer server;
  try {
    makeClient()->send(Request::get(server.baseUrl() + "/"));
    ADD_FAILURE() << "accepted a certificate nobody vouches for";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::TLS) << e.what();
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
}

TEST(Http, RedirectsAreFollowedOnlyWhereThePolicyAllows) {
  FakeServer fake;
  fake.get("/to-local", [&fake](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(fake.baseUrl() + "/target?x=1", 302);
  });
  fake.get("/target", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("arrived " + req.get_param_value("x"), "text/plain");
  });
  fake.post("/see-other", [&fake](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(fake.baseUrl() + "/target?x=2", 303);
  });
  fake.post("/keep", [&fake](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(fake.baseUrl() + "/kept", 307);
  });
  fake.post("/kept", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("kept " + req.body, "text/plain");
  });
  fake.post("/keep-elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:1/kept", 308);
  });
  fake.get("/to-plain", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://example.com/", 301);
  });
  fake.get("/loop", [&fake](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(fake.baseUrl() + "/loop", 302);
  });
  fake.start();
  auto client = makeClient();
  EXPECT_EQ(client->send(Request::get(fake.baseUrl() + "/to-local")).body, "arrived 1");
  EXPECT_EQ(client->send(Request::postJson(fake.baseUrl() + "/see-other", "{}")).body, "arrived 2");
  EXPECT_EQ(client->send(Request::postJson(fake.baseUrl() + "/keep", "{\"a\":1}")).body, "kept {\"a\":1}");
  // A request that refuses redirects takes the redirect itself as its reply.
  for (const auto& [path, status] : {std::pair{"/see-other", 303}, std::pair{"/keep", 307}}) {
    Request once = Request::postJson(fake.baseUrl() + path, "{}");
    once.redirects = Request::Redirects::REFUSE;
    EXPECT_EQ(client->send(once).status, status) << path;
  }
  EXPECT_EQ(failureKind(*client, Request::postJson(fake.baseUrl() + "/keep-elsewhere", "{}")),
            HttpError::Kind::REFUSED_ADDRESS);
  EXPECT_EQ(failureKind(*client, Request::get(fake.baseUrl() + "/to-plain")), HttpError::Kind::REFUSED_ADDRESS);
  EXPECT_EQ(failureKind(*client, Request::get(fake.baseUrl() + "/loop")), HttpError::Kind::REFUSED_ADDRESS);
}

TEST(Http, OversizedBodiesAreRefused) {
  FakeServer fake;
  fake.get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(10000, 'x'), "text/plain");
  });
  fake.start();
  EXPECT_EQ(failureKind(*makeClient({.maxBodyBytes = 1000}), Request::get(fake.baseUrl() + "/big")),
            HttpError::Kind::TRANSFER);
  EXPECT_EQ(makeClient()->send(Request::get(fake.baseUrl() + "/big")).body.size(), 10000u);
}

TEST(Http, TimeLimitsThatAreNotPositiveAreRefused) {
  FakeServer fake;
  fake.get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  fake.start();
  for (long ms : {0L, -5L}) {
    Request request = Request::get(fake.baseUrl() + "/x");
    request.timeout = std::chrono::milliseconds(ms);
    EXPECT_EQ(failureKind(*makeClient(), request), HttpError::Kind::REFUSED_ADDRESS) << ms;
    EXPECT_EQ(failureKind(*makeClient({.timeout = std::chrono::milliseconds(ms)}), Request::get(fake.baseUrl() + "/x")),
              HttpError::Kind::REFUSED_ADDRESS)
        << ms;
  }
  EXPECT_TRUE(fake.requests().empty());
}

// Three hops of 300 ms each against a limit of 700 ms: the limit is for the whole
// exchange, not for each hop.
TEST(Http, OneDeadlineCoversEveryRedirectHop) {
  FakeServer fake;
  for (int hop = 1; hop <= 3; ++hop) {
    fake.get("/hop" + std::to_string(hop), [&fake, hop](const httplib::Request&, httplib::Response& res) {
      fake.stall(300);
      if (hop < 3) {
        res.set_redirect(fake.baseUrl() + "/hop" + std::to_string(hop + 1), 302);
      } else {
        res.set_content("arrived", "text/plain");
      }
    });
  }
  fake.start();
  Request request = Request::get(fake.baseUrl() + "/hop1");
  request.timeout = std::chrono::milliseconds(700);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureKind(*makeClient(), request), HttpError::Kind::TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(850));
  request.timeout = std::chrono::milliseconds(5000);
  EXPECT_EQ(makeClient()->send(request).body, "arrived");
}

TEST(Http, HeadersWithLineBreaksOrNulAreRefused) {
  FakeServer fake;
  fake.get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  fake.start();
  const std::pair<std::string, std::string> bad[] = {
      {"X-Note", "a\r\nX-Injected: 1"}, {"X-Note", "a\nb"}, {"X-Note", "a\rb"}, {"X-Note", std::string("a\0b", 3)},
      {"X-Injected: 1\r\nX-Note", "a"}, {std::string("X-\0Note", 7), "a"}, {"", "a"}, {"X Note", "a"},
  };
  for (const auto& header : bad) {
    Request request = Request::get(fake.baseUrl() + "/x");
    request.headers.push_back(header);
    EXPECT_EQ(failureKind(*makeClient(), request), HttpError::Kind::REFUSED_ADDRESS) << header.first;
  }
  EXPECT_TRUE(fake.requests().empty());
}

// Extra headers may carry a key: they go only to the origin the request named.
TEST(Http, ARedirectToAnotherOriginDropsTheExtraHeaders) {
  FakeServer other;
  other.get("/land", [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });
  other.start();
  FakeServer fake;
  fake.get("/away", [&other](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.baseUrl() + "/land", 302);
  });
  fake.get("/near", [&fake](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(fake.baseUrl() + "/here", 301);
  });
  fake.get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
  fake.start();
  Request away = Request::get(fake.baseUrl() + "/away");
  away.headers = {{"X-Api-Key", "secret-key"}};
  EXPECT_EQ(makeClient()->send(away).body, "landed");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("X-Api-Key"), "");
  EXPECT_EQ(fake.requests()[0].header("X-Api-Key"), "secret-key");

  Request near = Request::get(fake.baseUrl() + "/near");
  near.headers = {{"X-Api-Key", "secret-key"}};
  EXPECT_EQ(makeClient()->send(near).body, "here");
  EXPECT_EQ(fake.requests().back().header("X-Api-Key"), "secret-key");
}

TEST(Http, ErrorTextsHideUserInfoAndEscapeWhatTheServerSays) {
  const std::string port = std::to_string(testing::unusedLoopbackPort());
  try {
    makeClient()->send(Request::get("http://someone:pa55word@127.0.0.1:" + port + "/api"));
    FAIL() << "connected to nothing";
  } catch (const HttpError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("GET http://127.0.0.1:" + port + "/api"), std::string::npos) << what;
    EXPECT_EQ(what.find("pa55word"), std::string::npos) << what;
    EXPECT_EQ(what.find("someone"), std::string::npos) << what;
  }
  RawReplyServer raw("HTTP/1.1 503 Busy\x1b[2J\x07 " + std::string(300, 'z') +
                     "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  const Response r = makeClient()->send(Request::get(raw.baseUrl() + "/"));
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(r.reasonPhrase.starts_with("Busy\\x1B[2J\\x07 zzz")) << r.reasonPhrase;
  EXPECT_TRUE(r.reasonPhrase.ends_with("z\u2026")) << r.reasonPhrase;
  EXPECT_LT(r.reasonPhrase.size(), 100u);
}

// A fragment would swallow the query appended to the address.
TEST(Http, AFragmentInTheAddressIsRefused) {
  FakeServer fake;
  fake.get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  fake.start();
  EXPECT_EQ(failureKind(*makeClient(), Request::get(fake.baseUrl() + "/x#part", {{"lat", "1"}})),
            HttpError::Kind::REFUSED_ADDRESS);
  EXPECT_EQ(failureKind(*makeClient(), Request::get(fake.baseUrl() + "/x#")), HttpError::Kind::REFUSED_ADDRESS);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(Http, EncodersFollowTheirStandards) {
  EXPECT_EQ(percentEncode("aZ09-._~ /?&=+%"), "aZ09-._~%20%2F%3F%26%3D%2B%25");
  EXPECT_EQ(queryString({{"b", "2"}, {"a", "1"}, {"a", "x y"}}), "b=2&a=1&a=x%20y");
  EXPECT_EQ(formEncode({{"k y", "v w"}, {"e", ""}}), "k+y=v+w&e=");
  EXPECT_EQ(charsetOf("application/json"), "");
  EXPECT_EQ(charsetOf("text/html; charset=UTF-8"), "utf-8");
  EXPECT_EQ(charsetOf("text/html;charset=\"Windows-1252\" ; q=1"), "windows-1252");
  EXPECT_EQ(standardReason(503), "Service Unavailable");
  EXPECT_EQ(standardReason(401), "Unauthorized");
}

}  // namespace
}  // namespace vesperline::http

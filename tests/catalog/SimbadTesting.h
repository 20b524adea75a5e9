#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/SimbadTap.h"
#include "testing/FakeServer.h"

// A fake TAP site on 127.0.0.1 and the small tools the catalogue tests share.
namespace vesperline::testing {

inline constexpr const char* TAP_PATH = "/simbad/sim-tap/sync";

// A reply of the fake site: status, content type and body.
struct TapReply {
  int status = 200;
  std::string body;
  std::string contentType = "text/csv";
};

inline TapReply table(std::string body) { return TapReply{200, std::move(body), "text/csv"}; }

// A fake TAP endpoint answering every POST with the reply set last.
class TapSite {
 public:
  explicit TapSite(TapReply reply = table("main_id,ra,dec\n")) : reply_(std::move(reply)) {
    server_.post(TAP_PATH, [this](const httplib::Request&, httplib::Response& res) {
      TapReply r;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        r = reply_;
      }
      res.status = r.status;
      res.set_content(r.body, r.contentType);
    });
    server_.start();
  }
  void answer(TapReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }
  std::string url() const { return server_.baseUrl() + TAP_PATH; }
  std::size_t asked() const { return server_.requests().size(); }
  std::vector<SeenRequest> requests() const { return server_.requests(); }

 private:
  mutable std::mutex mutex_;
  TapReply reply_;
  // Last, so that it stops (and its handlers end) before the reply they read goes.
  FakeServer server_;
};

// A clock the test moves by hand, in epoch milliseconds.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
  catalog::SimbadTap::MillisClock fn() const {
    auto m = ms;
    return [m] { return m->load(); };
  }
  void advance(std::int64_t by) { *ms += by; }
  std::int64_t now() const { return ms->load(); }
};

// Decodes an application/x-www-form-urlencoded body into its fields, in order.
inline std::vector<std::pair<std::string, std::string>> decodeForm(const std::string& body) {
  const auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> fields;
  std::string_view rest = body;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    fields.emplace_back(decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return fields;
}

// Collects the one-line reports of the client and the cache.
struct Lines {
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  std::function<void(const std::string&)> sink() const {
    auto s = seen;
    return [s](const std::string& line) { s->push_back(line); };
  }
  const std::vector<std::string>& all() const { return *seen; }
};

inline const char* M31_REPLY =
    "main_id,ra,dec,otype,galdim_majaxis,B,V\n"
    "\"M  31\",10.684708,41.26875,\"AGx\",177.83,4.36,3.44\n";

}  // namespace vesperline::testing

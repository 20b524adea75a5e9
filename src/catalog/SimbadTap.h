#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/http/Http.h"

// Sends one TAP query form to the catalogue's sites and returns the first reply that is a
// table. A site that fails is asked last for the next minute, so that while it stays down
// a lookup does not first wait out its connection attempt or time-out.
namespace vesperline::catalog {

// A failure of one site or of a whole query, with the message the user reads.
class SimbadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised when the lookup was cancelled: no site is marked down for it and no further
// site is asked.
class SimbadCancelled : public std::runtime_error {
 public:
  SimbadCancelled() : std::runtime_error("the SIMBAD lookup was cancelled") {}
};

// Set by whoever waits on lookups to stop them; checked before each site is asked and
// before a failure is recorded.
class Cancellation {
 public:
  void cancel() { cancelled_.store(true); }
  bool requested() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

class SimbadTap {
 public:
  using Form = http::Parameters;  // name-value pairs, sent in this order
  using MillisClock = std::function<std::int64_t()>;

  // The primary site, then its mirror, both at the synchronous TAP endpoint.
  static const std::vector<std::string>& MIRRORS();
  // Named setting that replaces MIRRORS: the endpoint URLs separated by commas (an empty
  // value configures no endpoint).
  static constexpr const char* MIRRORS_SETTING = "vesperline.simbad.mirrors";
  static constexpr std::int64_t DOWN_MS = 60000;
  static constexpr std::int64_t CONNECT_TIMEOUT_MS = 5000;
  static constexpr std::int64_t REQUEST_TIMEOUT_MS = 15000;

  // The endpoints in use: the setting's when it is set, else MIRRORS.
  static std::vector<std::string> configuredMirrors();
  // The program's clock in epoch milliseconds.
  static std::int64_t systemMillis();

  SimbadTap(std::shared_ptr<const http::Client> client, std::vector<std::string> mirrors,
            MillisClock now = &SimbadTap::systemMillis);

  // The body of the first reply that is a table, exactly as received. Throws the failure
  // of the last site asked, SimbadError("no SIMBAD mirror configured") without sites, or
  // SimbadCancelled.
  std::string query(const Form& form, const std::string& firstColumn = "main_id",
                    const Cancellation* cancel = nullptr) const;

  // The endpoints in the order a query asks them: those not marked down (a mark equal to
  // the clock is up), then those marked down, each group in configured order.
  std::vector<std::string> askingOrder() const;

  // Whether a trimmed reply starts with a header whose first field, trimmed and unquoted,
  // equals `firstColumn` ignoring case.
  static bool isTable(std::string_view trimmed, std::string_view firstColumn);

  // The host part of an endpoint URL, for messages.
  static std::string hostOf(std::string_view url);

 private:
  void markDown(const std::string& url, std::int64_t until) const;
  void clearMark(const std::string& url) const;

  std::shared_ptr<const http::Client> client_;
  std::vector<std::string> mirrors_;
  MillisClock now_;
  // Per endpoint URL, the clock value until which it counts as down. Never held across a
  // request.
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::int64_t> downUntil_;
};

}  // namespace vesperline::catalog

/*
 * Sends one form to a list of mirrors in turn until one of them answers with a table. A mirror
 * that fails is marked down for a while, which moves it to the end of the next asking order but
 * does not exclude it; a good answer removes the mark. The marks are shared between calls and
 * guarded by a mutex that is not held during a request.
 */
#include "catalog/SimbadTap.h"

#include <chrono>
#include <exception>

#include "support/settings/Settings.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"
#include "support/time/Clock.h"

namespace vesperline::catalog {

const std::vector<std::string>& SimbadTap::MIRRORS() {
  static const std::vector<std::string> mirrors = {
      "https://simbad.cds.unistra.fr/simbad/sim-tap/sync",
      "https://simbad.cfa.harvard.edu/simbad/sim-tap/sync",
  };
  return mirrors;
}

std::vector<std::string> SimbadTap::configuredMirrors() {
  const auto value = settings::get(MIRRORS_SETTING);
  if (!value) return MIRRORS();
  std::vector<std::string> out;
  std::string_view rest = *value;
  // Blank parts are skipped, so "a, ,b" gives a and b. A setting with nothing but commas and
  // blanks gives an empty list, which query refuses. Without a comma, substr takes the whole rest
  // and the loop ends after it.
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view part = text::trimBlank(rest.substr(0, comma));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::int64_t SimbadTap::systemMillis() {
  const text::Instant now = clock().now();
  // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
  return now.epochSecond * 1000 + now.nano / 1'000'000;
}

SimbadTap::SimbadTap(std::shared_ptr<const http::Client> client, std::vector<std::string> mirrors, MillisClock now)
    : client_(std::move(client)), mirrors_(std::move(mirrors)), now_(std::move(now)) {}

std::vector<std::string> SimbadTap::askingOrder() const {
  const std::int64_t now = now_();
  std::vector<std::string> ready;
  std::vector<std::string> down;
  std::lock_guard<std::mutex> lock(mutex_);
  // Both groups keep the configured order. A mark that ends exactly now no longer counts: with now
  // at 5000, an until of 5000 is ready and 5001 is down.
  for (const std::string& url : mirrors_) {
    const auto it = downUntil_.find(url);
    const std::int64_t until = it == downUntil_.end() ? 0 : it->second;
    (until > now ? down : ready).push_back(url);
  }
  ready.insert(ready.end(), down.begin(), down.end());
  return ready;
}

void SimbadTap::markDown(const std::string& url, std::int64_t until) const {
  std::lock_guard<std::mutex> lock(mutex_);
  downUntil_[url] = until;
}

void SimbadTap::clearMark(const std::string& url) const {
  std::lock_guard<std::mutex> lock(mutex_);
  downUntil_.erase(url);
}

std::string SimbadTap::query(const Form& form, const std::string& firstColumn, const Cancellation* cancel) const {
  const std::vector<std::string> order = askingOrder();
  if (order.empty()) throw SimbadError("no SIMBAD mirror configured");
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->requested(); };
  std::exception_ptr last;
  for (const std::string& url : order) {
    // Checked before each mirror, so a cancelled lookup starts no further request.
    if (cancelled()) throw SimbadCancelled();
    try {
      http::Request request = http::Request::postForm(url, form);
      request.timeout = std::chrono::milliseconds(REQUEST_TIMEOUT_MS);
      // Each site is asked once, where it was asked: a redirect is an answer like any
      // other status outside 200-299.
      request.redirects = http::Request::Redirects::REFUSE;
      const http::Response response = client_->send(request);
      if (!response.isSuccess()) {
        // Thrown into the catch below on purpose of moving on: the mirror is marked down and the
        // next one is asked.
        throw SimbadError("SIMBAD (" + hostOf(url) + ") returned " + std::to_string(response.status) + " " +
                          response.reasonPhrase);
      }
      // A body that does not decode fails this attempt: its names would reach the plan
      // file and the cache.
      std::string body = response.text();
      const std::string_view trimmed = text::trimBlank(body);
      // Some failures come with a success status, so the body itself must begin with the expected
      // header before it is accepted.
      if (trimmed.empty() || trimmed.front() == '<' || !isTable(trimmed, firstColumn)) {
        throw SimbadError("SIMBAD (" + hostOf(url) + ") did not answer with a table");
      }
      clearMark(url);
      return body;
    } catch (const SimbadCancelled&) {
      throw;
    } catch (...) {
      // Once cancellation is requested, a failure is not held against the mirror and no mark is
      // set.
      if (cancelled()) throw SimbadCancelled();
      last = std::current_exception();
      markDown(url, now_() + DOWN_MS);
    }
  }
  // The order is not empty and each pass either leaves the function or sets last, so there is an
  // exception to rethrow: that of the last mirror asked.
  std::rethrow_exception(last);
}

bool SimbadTap::isTable(std::string_view trimmed, std::string_view firstColumn) {
  // Reduces the body to its first header field, without quotes and outer blanks: "main_id",ra
  // becomes main_id, compared without regard to case.
  std::string_view line = trimmed.substr(0, trimmed.find_first_of("\r\n"));
  line = line.substr(0, line.find(','));
  line = text::trimBlank(line);
  while (!line.empty() && line.front() == '"') line.remove_prefix(1);
  while (!line.empty() && line.back() == '"') line.remove_suffix(1);
  line = text::trimBlank(line);
  return text::equalsIgnoreCase(line, firstColumn);
}

std::string SimbadTap::hostOf(std::string_view url) {
  const auto scheme = url.find("://");
  // Strips the scheme, then everything from the path on, then user information and port:
  // user@host:8080/path gives host. The path must go first, since it may hold an '@' or ':' of its
  // own.
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const auto at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed IPv6 address holds colons itself, so it is cut after the bracket: [::1]:80 gives
  // [::1].
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace vesperline::catalog

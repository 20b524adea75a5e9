/*
 * Fetches the 7Timer astro product for a site and turns its coded entries into hourly-stamped
 * slots. A call to forecast sends one request, reads the reply leniently, checks the model run's
 * start and age, and only then converts the entries. A reply that is unusable as a whole raises
 * ForecastUnavailableException, whereas a single unusable entry is just left out. The clock given
 * at construction serves only the age check; slot times come from the run's own stamp.
 */
#include "forecast/SevenTimerProvider.h"

#include <chrono>
#include <limits>

#include "base/Saturate.h"
#include "forecast/LenientJson.h"
#include "support/settings/Settings.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"

namespace vesperline::forecast {

namespace {

// Trailing slashes are stripped so that joining the path does not double them. The constructor
// calls this once, so a later change of the setting affects only providers built afterwards.
std::string endpointFromSetting() {
  std::string base = settings::asString(SevenTimerProvider::BASE_URL_SETTING, SevenTimerProvider::DEFAULT_BASE_URL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/bin/api.pl";
}

// Flips a 1..8 code, so 1 becomes 8 and 8 becomes 1. Anything outside that range gives none, which
// makes toForecastSlots drop the entry.
std::optional<std::int32_t> invertedCode(std::optional<std::int32_t> code) {
  if (!code || *code < 1 || *code > 8) return std::nullopt;
  return 9 - *code;
}

}  // namespace

SevenTimerProvider::SevenTimerProvider(std::shared_ptr<const http::Client> client, Now now)
    : client_(std::move(client)),
      now_(std::move(now)),
      endpoint_(endpointFromSetting()) {}

std::shared_ptr<const http::Client> SevenTimerProvider::defaultClient() {
  // Gives up after 30 seconds and limits the body to the reply size shared by the forecast
  // sources.
  return http::makeClient({.timeout = std::chrono::milliseconds(30'000), .maxBodyBytes = MAX_REPLY_BYTES});
}

// The night date is not used: the slots cover whatever span the current model run has.
std::vector<ForecastSlot> SevenTimerProvider::forecast(const Location& site, const text::LocalDate&) const {
  return toForecastSlots(fetch(site));
}

SevenTimerResponse SevenTimerProvider::fetch(const Location& site) const {
  const http::Response reply = client_->send(http::Request::get(endpoint_, {{"lon", wireDeg(site.longitudeDeg)},
                                                                            {"lat", wireDeg(site.latitudeDeg)},
                                                                            {"product", "astro"},
                                                                            {"output", "json"},
                                                                            {"ac", "0"}}));
  if (!reply.isSuccess()) {
    throw ForecastUnavailableException("7Timer returned HTTP " + std::to_string(reply.status) + " " +
                                       reply.reasonPhrase);
  }
  return lenientJson::read<SevenTimerResponse>(reply.text());
}

std::vector<ForecastSlot> SevenTimerProvider::toForecastSlots(const SevenTimerResponse& reply) const {
  // Only a missing series is an error here; an empty one gives an empty list.
  if (!reply.dataseries) throw ForecastUnavailableException("7Timer response carried no dataseries");
  const auto init = parseInitEpochSec(reply.init);
  if (!init) {
    throw ForecastUnavailableException("7Timer response carried no parseable init stamp (was '" +
                                       (reply.init ? text::printableExcerpt(*reply.init, 40) : "null") + "')");
  }
  const std::int64_t now = now_();
  // The difference saturates, so an extreme stamp cannot wrap round and look recent. A run exactly
  // at the limit still passes.
  const std::int64_t age = saturatingDifference(now, *init);
  if (age > MAX_RUN_AGE_SEC) {
    throw ForecastUnavailableException("7Timer returned a model run from " + text::formatInstant(*init) + " (" +
                                       text::formatFixed(static_cast<double>(age) / text::SECONDS_PER_HOUR, 1) +
                                       "h old, beyond the 24h limit) \u2014 the upstream model appears stuck.");
  }
  std::vector<ForecastSlot> slots;
  slots.reserve(reply.dataseries->size());
  for (const SevenTimerEntry& e : *reply.dataseries) {
    // An entry needs its time and all three codes in range. Skipped ones leave gaps, so callers
    // must not expect evenly spaced slots.
    if (!e.timepoint) continue;
    const auto cloud = cloudCoverPctFor(e.cloudcover);
    if (!cloud) continue;
    const auto seeing = internalSeeingFor(e.seeing);
    if (!seeing) continue;
    const auto transparency = internalTransparencyFor(e.transparency);
    if (!transparency) continue;
    // The hour offset is widened to 64 bits before it is multiplied, because a large 32-bit one
    // would overflow. Timepoint 3 lands 10800 seconds after the run's start. Wind speed is not
    // taken from the reply and is set to 0.
    slots.push_back({*init + static_cast<std::int64_t>(*e.timepoint) * text::SECONDS_PER_HOUR, *cloud, *transparency, *seeing, 0, false});
  }
  return slots;
}

std::optional<std::int32_t> SevenTimerProvider::cloudCoverPctFor(std::optional<std::int32_t> code) {
  static constexpr std::int32_t PERCENT[] = {3, 13, 25, 38, 50, 63, 75, 88, 97};
  // Indexed by code minus one, so code 2 gives 13. The range check has to come first to keep the
  // index inside the table.
  if (!code || *code < 1 || *code > 9) return std::nullopt;
  return PERCENT[*code - 1];
}

std::optional<std::int32_t> SevenTimerProvider::internalSeeingFor(std::optional<std::int32_t> code) {
  return invertedCode(code);
}

std::optional<std::int32_t> SevenTimerProvider::internalTransparencyFor(std::optional<std::int32_t> code) {
  return invertedCode(code);
}

// Reads ten digits as year, month, day and hour in UTC. "1970010206" is day 1 and hour 6, so 86400
// + 21600 = 108000.
std::optional<std::int64_t> SevenTimerProvider::parseInitEpochSec(const std::optional<std::string>& stamp) {
  if (!stamp) return std::nullopt;
  const std::string_view s = text::trimSpaceAndControls(*stamp);
  // The fixed length and the digit test below are what allow the later code to index and convert
  // without further checks.
  if (s.size() != 10) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int hour = number(8, 2);
  // The hour is checked here because the date parser sees only the first eight digits.
  if (hour > 23) return std::nullopt;
  char date[11];
  std::copy(s.begin(), s.begin() + 4, date);
  date[4] = '-';
  std::copy(s.begin() + 4, s.begin() + 6, date + 5);
  date[7] = '-';
  std::copy(s.begin() + 6, s.begin() + 8, date + 8);
  // The buffer has no terminator, so the view states its length of 10. A month or day that does
  // not exist is left to this parser to refuse.
  const auto day = text::parseLocalDate(std::string_view(date, 10));
  if (!day) return std::nullopt;
  return day->epochDay() * text::SECONDS_PER_DAY + static_cast<std::int64_t>(hour) * text::SECONDS_PER_HOUR;
}

// Fixed notation with six decimals, so 12.5 is sent as 12.500000 and a tiny value does not turn
// into exponent form.
std::string SevenTimerProvider::wireDeg(double degrees) { return text::formatFixed(degrees, 6); }

}  // namespace vesperline::forecast

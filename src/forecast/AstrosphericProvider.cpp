/*
 * Fetches an hourly forecast from Astrospheric and converts it to forecast slots with seeing and
 * transparency on a 1 to 8 scale. forecast runs the whole path: fetch posts the JSON request and
 * parses the reply, the call's credit use goes to the metrics callback, and toForecastSlots
 * converts the hours. The conversion and credit functions work on the reply alone and keep no
 * state.
 */
#include "forecast/AstrosphericProvider.h"

#include <cmath>
#include <stdexcept>

#include "base/Saturate.h"
#include "forecast/LenientJson.h"
#include "support/settings/Settings.h"

namespace vesperline::forecast {

namespace {

// Trailing slashes are dropped so the join gives exactly one: a base of "host//" becomes
// "host/api/GetForecastData". The constructor calls this, so a later change of the setting does
// not reach an existing provider.
std::string endpointFromSetting() {
  std::string base = settings::asString(AstrosphericProvider::BASE_URL_SETTING, AstrosphericProvider::DEFAULT_BASE_URL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/GetForecastData";
}

// Halves up, then clamped to 1..8.
std::int32_t roundToScale(double x, const char* what) {
  // std::clamp passes NaN through, and casting NaN to an integer is undefined, so it is stopped
  // here.
  if (std::isnan(x)) throw std::domain_error(std::string(what) + " is not a number");
  const double r = std::floor(x + 0.5);
  // Clamping comes before the cast so that the value fits the integer type.
  return static_cast<std::int32_t>(std::clamp(r, 1.0, 8.0));
}

// Folds two kinds of absence into one: no value object, and a value object without an actual
// value.
std::optional<double> actualValueOf(const std::optional<AstroValue>& v) {
  return v ? v->actualValue : std::nullopt;
}

std::string orNull(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "null"; }

}  // namespace

AstrosphericProvider::AstrosphericProvider(std::string apiKey, std::shared_ptr<const http::Client> client,
                                           MetricsCallback onCallMetrics)
    : apiKey_(std::move(apiKey)),
      client_(std::move(client)),
      onCallMetrics_(std::move(onCallMetrics)),
      endpoint_(endpointFromSetting()) {}

std::shared_ptr<const http::Client> AstrosphericProvider::defaultClient() {
  return http::makeClient({.maxBodyBytes = MAX_REPLY_BYTES});
}

// The date is ignored; the slots cover whatever hours the reply holds.
std::vector<ForecastSlot> AstrosphericProvider::forecast(const Location& site, const text::LocalDate&) const {
  const AstrosphericResponse reply = fetch(site);
  // Credits are reported before the conversion, which can throw, so the cost of a call is still
  // reported when its data is unusable.
  if (const auto line = creditLine(reply)) {
    if (onCallMetrics_) onCallMetrics_(metricsOf(reply), *line);
  }
  return toForecastSlots(reply);
}

std::string AstrosphericProvider::requestBody(const std::string& apiKey, const Location& site) {
  AstrosphericRequest request;
  request.apiKey = apiKey;
  request.latitudeDeg = site.latitudeDeg;
  request.longitudeDeg = site.longitudeDeg;
  request.variables = std::vector<std::string>(REQUESTED_VARIABLES.begin(), REQUESTED_VARIABLES.end());
  return lenientJson::write(request);
}

AstrosphericResponse AstrosphericProvider::fetch(const Location& site) const {
  const http::Response reply = client_->send(http::Request::postJson(endpoint_, requestBody(apiKey_, site)));
  // The exception carries the status and reason phrase but not the reply body.
  if (!reply.isSuccess()) {
    throw ForecastUnavailableException("Astrospheric returned HTTP " + std::to_string(reply.status) + " " +
                                       reply.reasonPhrase);
  }
  return lenientJson::read<AstrosphericResponse>(reply.text());
}

AstrosphericCallMetrics metricsOf(const AstrosphericResponse& reply) {
  AstrosphericCallMetrics m;
  m.creditCostOfCall = reply.apiCreditCostOfCall;
  // Today's count is preferred over the overall one, and the field's name is kept so the log line
  // can say which was used. The name is set only together with the count, which creditLine relies
  // on.
  if (reply.apiCreditsRemainingToday) {
    m.creditsRemaining = reply.apiCreditsRemainingToday;
    m.creditsRemainingField = "APICreditsRemainingToday";
  } else if (reply.apiCreditsRemaining) {
    m.creditsRemaining = reply.apiCreditsRemaining;
    m.creditsRemainingField = "APICreditsRemaining";
  }
  m.modelTime = reply.modelTime;
  return m;
}

std::optional<std::string> creditLine(const AstrosphericResponse& reply) {
  const AstrosphericCallMetrics m = metricsOf(reply);
  if (!m.creditCostOfCall && !m.creditsRemaining) return std::nullopt;
  std::string remaining;
  const auto& today = reply.apiCreditsRemainingToday;
  const auto& total = reply.apiCreditsRemaining;
  // Both counts are shown only when they differ: 80 and 500 print both, while 80 and 80 print
  // "remaining=80 (APICreditsRemainingToday)".
  if (today && total && *today != *total) {
    remaining = "APICreditsRemainingToday=" + std::to_string(*today) + " APICreditsRemaining=" + std::to_string(*total);
  } else if (!m.creditsRemainingField) {
    remaining = "remaining=unreported";
  } else {
    remaining = "remaining=" + std::to_string(*m.creditsRemaining) + " (" + *m.creditsRemainingField + ")";
  }
  return "[Astrospheric] cost=" + orNull(m.creditCostOfCall) + " (expected " + std::to_string(AstrosphericProvider::CALL_COST_CREDITS) +
         ")  " + remaining + "  model=" + m.modelTime.value_or("?");
}

// Entries with a missing or unreadable hour are skipped; the rest keep the reply's order. A reply
// without hourly data gives an empty list.
std::vector<ForecastSlot> toForecastSlots(const AstrosphericResponse& reply) {
  std::vector<ForecastSlot> slots;
  if (!reply.hourlyForecast) return slots;
  slots.reserve(reply.hourlyForecast->size());
  for (const HourlyEntry& entry : *reply.hourlyForecast) {
    if (!entry.utcForecastHour) continue;
    const auto hour = text::parseInstant(*entry.utcForecastHour);
    if (!hour) continue;
    const auto cloud = actualValueOf(entry.cloud);
    const auto seeing = actualValueOf(entry.seeing);
    const auto wind = actualValueOf(entry.wind);
    ForecastSlot slot;
    slot.epochSec = hour->epochSecond;  // any fraction of a second dropped
    // Missing cloud or wind becomes 0 and cannot be told from a real 0 afterwards.
    slot.cloudCoverPct = cloud ? truncToInt32(*cloud) : 0;
    slot.transparency = transparencyToInternalScale(actualValueOf(entry.transparency));
    slot.seeing = seeingToInternalScale(seeing);
    slot.windSpeedKmh = wind ? truncToInt32(*wind) : 0;
    // Missing seeing is filled in with a mid-scale value, so this flag is the only sign that it
    // was not reported.
    slot.seeingAbsent = !seeing.has_value();
    slots.push_back(slot);
  }
  return slots;
}

// Maps 0..5 linearly onto 1..8, with higher staying higher. A missing value counts as 2.5: 2.5 * 7
// / 5 + 1 = 4.5, which rounds up to 5.
std::int32_t seeingToInternalScale(std::optional<double> rawSeeing) {
  const double v = rawSeeing.value_or(2.5);
  if (std::isnan(v)) throw std::domain_error("seeing is not a number");
  const double clamped = std::clamp(v, 0.0, 5.0);
  return roundToScale(clamped * 7.0 / 5.0 + 1.0, "seeing");
}

// Maps 0..27 onto 8..1, so the direction is reversed: 0 gives 8 and 27 gives 1. A missing value
// counts as 13.5, giving 8 - 3.5 = 4.5, rounded up to 5.
std::int32_t transparencyToInternalScale(std::optional<double> rawTransparency) {
  const double v = rawTransparency.value_or(13.5);
  if (std::isnan(v)) throw std::domain_error("transparency is not a number");
  const double clamped = std::clamp(v, 0.0, 27.0);
  return roundToScale(8.0 - clamped * 7.0 / 27.0, "transparency");
}

// The result is a double but a whole number, as it goes through the same rounding: level 3 gives
// 5.2, then 5.
double nativeSeeingLevelToInternalScale(std::int32_t nativeLevel) {
  return static_cast<double>(seeingToInternalScale(static_cast<double>(nativeLevel)));
}

}  // namespace vesperline::forecast

#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forecast/AstrosphericWire.h"
#include "forecast/ForecastProvider.h"
#include "support/http/Http.h"

namespace vesperline::forecast {

// The credit figures of one Astrospheric call, as its reply states them.
struct AstrosphericCallMetrics {
  std::optional<std::int32_t> creditCostOfCall;
  // APICreditsRemainingToday when the reply has it, else APICreditsRemaining.
  std::optional<std::int32_t> creditsRemaining;
  // The key that gave `creditsRemaining`; none when neither was present.
  std::optional<std::string> creditsRemainingField;
  std::optional<std::string> modelTime;

  friend bool operator==(const AstrosphericCallMetrics&, const AstrosphericCallMetrics&) = default;
};

namespace astrospheric_detail {

inline constexpr std::array<std::pair<std::string_view, std::int32_t>, 7> VARIABLE_COST_TABLE = {{
    {"Cloud", 15},
    {"Transparency", 30},
    {"Seeing", 20},
    {"Wind", 15},
    {"Temperature", 15},
    {"DewPoint", 15},
    {"WindDirection", 20},
}};
inline constexpr std::array<std::string_view, 3> REQUESTED = {"Cloud", "Transparency", "Seeing"};

constexpr std::int32_t costOf(std::string_view variable) {
  for (const auto& [name, credits] : VARIABLE_COST_TABLE) {
    if (name == variable) return credits;
  }
  throw "no cost for a requested variable";  // not a constant expression: fails the build
}

constexpr std::int32_t callCost() {
  std::int32_t sum = 0;
  for (std::string_view v : REQUESTED) sum += costOf(v);
  return sum;
}

// True when `tag` is "astrospheric-v2:" and the requested variables sorted and joined with ",".
constexpr bool isCacheTag(std::string_view tag) {
  std::array<std::string_view, REQUESTED.size()> sorted = REQUESTED;
  std::sort(sorted.begin(), sorted.end());
  constexpr std::string_view prefix = "astrospheric-v2:";
  if (!tag.starts_with(prefix)) return false;
  tag.remove_prefix(prefix.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) {
      if (!tag.starts_with(",")) return false;
      tag.remove_prefix(1);
    }
    if (!tag.starts_with(sorted[i])) return false;
    tag.remove_prefix(sorted[i].size());
  }
  return tag.empty();
}

}  // namespace astrospheric_detail

// The forecast source "astrospheric": one POST per call to the Astrospheric API, whose
// hourly entries become slots on the 1..8 scales. Every call costs the user credits, so
// the source selection puts it behind the forecast cache.
class AstrosphericProvider final : public ForecastProvider {
 public:
  // Credits the service bills per variable.
  static constexpr auto VARIABLE_COSTS = astrospheric_detail::VARIABLE_COST_TABLE;
  // What every request asks for, in this order ("Wind" is not asked for).
  static constexpr auto REQUESTED_VARIABLES = astrospheric_detail::REQUESTED;
  // The credit price of one request: the costs of the requested variables summed.
  static constexpr std::int32_t CALL_COST_CREDITS = astrospheric_detail::callCost();
  // The forecast cache's tag: "astrospheric-v2:" and the requested variables sorted
  // and joined with ",".
  static constexpr std::string_view CACHE_TAG = "astrospheric-v2:Cloud,Seeing,Transparency";
  static_assert(astrospheric_detail::isCacheTag(CACHE_TAG));

  // The settings naming the API's base address (scheme and host) and its default.
  static constexpr const char* BASE_URL_SETTING = "vesperline.forecast.astrospheric.baseUrl";
  static constexpr const char* DEFAULT_BASE_URL = "https://astrosphericpublicaccess.azurewebsites.net";

  // Told of every reply that states credits: its figures and its credit line. The
  // caller shows the line (the commands print it on standard output); this layer
  // writes nowhere itself.
  using MetricsCallback = std::function<void(const AstrosphericCallMetrics& metrics, const std::string& creditLine)>;

  // The base address is read from its setting when the provider is made.
  explicit AstrosphericProvider(std::string apiKey, std::shared_ptr<const http::Client> client = defaultClient(),
                                MetricsCallback onCallMetrics = {});

  // A new client with the client's own default settings.
  static std::shared_ptr<const http::Client> defaultClient();

  // fetch, then the metrics callback (when the reply states credits), then
  // toForecastSlots. The night date is not used.
  std::vector<ForecastSlot> forecast(const Location& site, const text::LocalDate& nightDate) const override;
  // Never shows the key.
  std::string describe() const override { return "AstrosphericProvider"; }

  // One POST exchange. A reply outside 200..299 is a ForecastUnavailableException
  // ("Astrospheric returned HTTP <code> <reason>"): an error body must not pass for an
  // empty forecast. Transport failures and unreadable bodies propagate unchanged.
  AstrosphericResponse fetch(const Location& site) const;

  // The request body for a site, as sent.
  static std::string requestBody(const std::string& apiKey, const Location& site);

 private:
  std::string apiKey_;
  std::shared_ptr<const http::Client> client_;
  MetricsCallback onCallMetrics_;
  std::string endpoint_;
};

// The credit figures of a reply.
AstrosphericCallMetrics metricsOf(const AstrosphericResponse& reply);
// The credit line ("[Astrospheric] cost=65 (expected 65)  remaining=935
// (APICreditsRemainingToday)  model=?"), or none when the reply states neither a cost
// nor a remaining figure.
std::optional<std::string> creditLine(const AstrosphericResponse& reply);

// One slot per entry whose UTCForecastHour reads as an ISO-8601 instant with a zone, in
// reply order. Cloud cover and wind are cut toward zero (saturating) and not clamped;
// absent values take 0 (cloud, wind) or 5 (transparency, seeing, with seeingAbsent).
std::vector<ForecastSlot> toForecastSlots(const AstrosphericResponse& reply);

// Astrospheric seeing (0..5, 5 best; none reads as 2.5) to 1..8: round(v*7/5 + 1), halves
// up. Throws std::domain_error for NaN.
std::int32_t seeingToInternalScale(std::optional<double> rawSeeing);
// Astrospheric transparency (0..27, 0 best; none reads as 13.5) to 1..8:
// round(8 - v*7/27), halves up. Throws std::domain_error for NaN.
std::int32_t transparencyToInternalScale(std::optional<double> rawTransparency);
// A whole seeing level of the Astrospheric scale on the slot scale: 0..5 give 1, 2, 4, 5, 7, 8.
double nativeSeeingLevelToInternalScale(std::int32_t nativeLevel);

}  // namespace vesperline::forecast

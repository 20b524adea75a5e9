#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forecast/ForecastProvider.h"
#include "forecast/SevenTimerWire.h"
#include "support/http/Http.h"
#include "support/text/Iso8601.h"

namespace vesperline::forecast {

// The forecast source "7timer": a GET of the 7Timer ASTRO product at the site, whose
// steps become slots with cloud cover in percent and seeing and transparency on 1..8.
// Needs no key. Fetches and converts only: no cache, no output, no log.
class SevenTimerProvider final : public ForecastProvider {
 public:
  using Now = std::function<std::int64_t()>;

  // The settings naming the API's base address (scheme and host) and its default.
  static constexpr const char* BASE_URL_SETTING = "vesperline.forecast.sevenTimer.baseUrl";
  static constexpr const char* DEFAULT_BASE_URL = "https://www.7timer.info";
  // A model run older than this is refused as stuck.
  static constexpr std::int64_t MAX_RUN_AGE_SEC = text::SECONDS_PER_DAY;

  // `now` gives the current epoch second (the clock the command's front end handed
  // down). The base address is read from its setting when the provider is made.
  SevenTimerProvider(std::shared_ptr<const http::Client> client, Now now);

  // A client whose only setting is a 30,000 ms limit per request.
  static std::shared_ptr<const http::Client> defaultClient();

  // toForecastSlots of fetch: the whole series, whatever nights it covers.
  std::vector<ForecastSlot> forecast(const Location& site, const text::LocalDate& nightDate) const override;
  std::string describe() const override { return "SevenTimerProvider"; }

  // One GET; a status outside 200..299 is a ForecastUnavailableException ("7Timer
  // returned HTTP 503 Service Unavailable"). Transport failures and unreadable bodies
  // propagate unchanged.
  SevenTimerResponse fetch(const Location& site) const;

  // The slots of a reply, in reply order; steps with a missing or unknown code are
  // dropped. Throws ForecastUnavailableException without a series, without a readable
  // init stamp, or for a run more than 24 h old (reads `now` once).
  std::vector<ForecastSlot> toForecastSlots(const SevenTimerResponse& reply) const;

  // 7Timer cloud code 1..9 to percent: 3, 13, 25, 38, 50, 63, 75, 88, 97; else none.
  static std::optional<std::int32_t> cloudCoverPctFor(std::optional<std::int32_t> code);
  // 7Timer seeing code 1..8 (1 best) to 1..8 (8 best): 9 - code; else none.
  static std::optional<std::int32_t> internalSeeingFor(std::optional<std::int32_t> code);
  static std::optional<std::int32_t> internalTransparencyFor(std::optional<std::int32_t> code);
  // "yyyyMMddHH" (trimmed) as UTC to its epoch second; none for blank or other text.
  static std::optional<std::int64_t> parseInitEpochSec(const std::optional<std::string>& stamp);
  // Degrees with exactly six decimals and a point ("48.100000", "-3.141593").
  static std::string wireDeg(double degrees);

 private:
  std::shared_ptr<const http::Client> client_;
  Now now_;
  std::string endpoint_;
};

}  // namespace vesperline::forecast

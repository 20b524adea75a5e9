/*
 * Answers a forecast request from the cache when it can and asks the wrapped source when it
 * cannot. A request looks up the entry by site and tag, checks its age against the clock, and
 * either returns its slots or goes on to fetch, store and return new ones. Nothing here locks
 * across lookup and store, so two simultaneous misses for one site both fetch, and both may cost
 * credits.
 */
#include "forecast/CachingForecastProvider.h"

#include "base/Saturate.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"

namespace vesperline::forecast {

CachingForecastProvider::CachingForecastProvider(std::shared_ptr<const ForecastProvider> delegate,
                                                 std::string cacheTag, std::int64_t maxAgeSec,
                                                 std::optional<std::int32_t> callCostCredits, Now now,
                                                 std::shared_ptr<const ForecastCache> cache, std::ostream& out)
    : delegate_(std::move(delegate)),
      cacheTag_(std::move(cacheTag)),
      maxAgeSec_(maxAgeSec),
      callCostCredits_(callCostCredits),
      now_(std::move(now)),
      cache_(std::move(cache)),
      out_(out) {
  if (!cache_) cache_ = std::make_shared<const ForecastCache>(ForecastCache::standard());
}

CacheWrapper CachingForecastProvider::wrapper(std::ostream& out, std::shared_ptr<const ForecastCache> cache) {
  // The stream is held by reference and must outlive this function object too; the cache pointer
  // is copied into it and shared by the providers it makes.
  return [&out, cache](std::shared_ptr<const ForecastProvider> provider,
                       const CachePolicy& policy) -> std::shared_ptr<const ForecastProvider> {
    return std::make_shared<const CachingForecastProvider>(std::move(provider), policy.tag, policy.maxAgeSec,
                                                           policy.callCostCredits, policy.now, cache, out);
  };
}

std::vector<ForecastSlot> CachingForecastProvider::forecast(const Location& site,
                                                               const text::LocalDate& nightDate) const {
  return cachedOrFetch(site, [&] { return delegate_->forecast(site, nightDate); });
}

std::string CachingForecastProvider::describe() const {
  return "CachingForecastProvider(" + (delegate_ ? delegate_->describe() : std::string("null")) + ")";
}

std::vector<ForecastSlot> CachingForecastProvider::cachedOrFetch(const Location& site, const Fetch& fetch) const {
  const auto entry = cache_->get(site.latitudeDeg, site.longitudeDeg, cacheTag_);
  if (entry) {
    // A hand-edited or far-off fetch time saturates instead of overflowing.
    const std::int64_t age = saturatingDifference(now_(), entry->fetchedAtEpochSec);
    // Both ends count as fresh: with a limit of 3600, ages 0 and 3600 hit and 3601 misses. A
    // negative age means a stamp ahead of the clock, which could otherwise stay fresh far too
    // long.
    if (age >= 0 && age <= maxAgeSec_ && !entry->slots.empty()) {
      out_ << "[ForecastCache] hit (age " << formatHours(age) << ")\n";
      return entry->slots;
    }
  }
  // "stale" also covers a future stamp and an entry without slots.
  return fetchAndStore(site, entry ? "stale" : "no entry", fetch);
}

std::vector<ForecastSlot> CachingForecastProvider::fetchAndStore(const Location& site, const std::string& reason,
                                                                 const Fetch& fetch) const {
  out_ << "[ForecastCache] miss: " << reason << " -> fetching";
  if (callCostCredits_) out_ << " (" << *callCostCredits_ << " credits)";
  out_ << "\n";
  // The clock is read again after this returns, so a slow fetch does not age its own entry.
  std::vector<ForecastSlot> slots = fetch();
  // An empty answer leaves any older entry in place, and the next call asks again.
  if (slots.empty()) return slots;
  cache_->put(CachedForecast{site.latitudeDeg, site.longitudeDeg, slots, now_(), cacheTag_});
  return slots;
}

std::string CachingForecastProvider::formatHours(std::int64_t seconds) {
  return text::formatFixed(static_cast<double>(seconds) / text::SECONDS_PER_HOUR, 1) + "h";
}

}  // namespace vesperline::forecast

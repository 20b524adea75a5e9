#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/ForecastSlot.h"
#include "model/Site.h"
#include "support/text/Iso8601.h"

namespace vesperline::forecast {

// The largest forecast reply read: real replies are some tens of KB, and each byte can
// cost a hundred more once parsed.
inline constexpr std::size_t MAX_REPLY_BYTES = 4u << 20;

// A forecast fetch that cannot deliver. The message is for the user; `cause` holds the
// failure behind it when there is one.
class ForecastUnavailableException : public std::runtime_error {
 public:
  explicit ForecastUnavailableException(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// A source of hourly forecasts. Providers are immutable after construction and may be
// called from several threads at once.
class ForecastProvider {
 public:
  virtual ~ForecastProvider() = default;
  // The slots for the site, in the order the source delivers them. Blocks while the
  // source is asked; the session loader runs it as an asynchronous task. Throws
  // ForecastUnavailableException, or the source's own error.
  virtual std::vector<ForecastSlot> forecast(const Location& site, const text::LocalDate& nightDate) const = 0;
  // A name for logs and text forms; never holds a secret.
  virtual std::string describe() const = 0;
};

// The slot nearest the instant: one pass in list order, a later slot replacing the kept
// one only when strictly nearer (so among equally near slots the first listed wins). The
// list need not be sorted and no slot is too far. None for an empty list.
std::optional<ForecastSlot> atEpoch(std::span<const ForecastSlot> slots, std::int64_t epochSec);

// The same answers as atEpoch in O(log n), for callers that ask many times about one
// list: built once (a stable sort), then read-only and safe to share between threads.
class SlotLookup {
 public:
  SlotLookup() = default;
  explicit SlotLookup(std::span<const ForecastSlot> slots);
  // The slot atEpoch would give, or nullptr for an empty list. Points into the lookup.
  const ForecastSlot* nearest(std::int64_t epochSec) const;
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    ForecastSlot slot;
    std::size_t listIndex;  // position in the given list, for ties
  };
  std::vector<Entry> entries_;  // by epochSec, stable
};

// The simulated source: 120 hourly slots from 00:00 UTC of the night date, all with the
// values fixed at construction. Ignores the site; never fails.
class StubForecastProvider final : public ForecastProvider {
 public:
  StubForecastProvider(std::int32_t cloudCoverPct, std::int32_t transparency, std::int32_t seeing,
                       std::int32_t windSpeedKmh)
      : cloudCoverPct_(cloudCoverPct), transparency_(transparency), seeing_(seeing), windSpeedKmh_(windSpeedKmh) {}

  std::vector<ForecastSlot> forecast(const Location& site, const text::LocalDate& nightDate) const override;
  std::string describe() const override { return "StubForecastProvider"; }

 private:
  std::int32_t cloudCoverPct_;
  std::int32_t transparency_;
  std::int32_t seeing_;
  std::int32_t windSpeedKmh_;
};

// The source of a session planned without weather. It has nothing to load: asking it
// is a programming error (std::logic_error), since the loader never does.
class NoForecastProvider final : public ForecastProvider {
 public:
  std::vector<ForecastSlot> forecast(const Location& site, const text::LocalDate& nightDate) const override;
  std::string describe() const override { return "NoForecastProvider"; }
};

}  // namespace vesperline::forecast

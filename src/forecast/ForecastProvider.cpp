/*
 * Answers which forecast slot lies nearest an instant, by a linear scan or by binary search in a
 * sorted copy, and supplies the two providers that ask no service. The scan defines the answer and
 * the lookup must match it, ties included, which is why each sorted entry carries its place in the
 * given list.
 */
#include "forecast/ForecastProvider.h"

#include <algorithm>

#include "base/Saturate.h"
#include "support/text/Iso8601.h"

namespace vesperline::forecast {

std::optional<ForecastSlot> atEpoch(std::span<const ForecastSlot> slots, std::int64_t epochSec) {
  if (slots.empty()) return std::nullopt;
  std::size_t best = 0;
  // Unsigned, because the gap between two signed 64-bit epochs can exceed the signed range.
  std::uint64_t bestDistance = distanceBetween(slots[0].epochSec, epochSec);
  for (std::size_t i = 1; i < slots.size(); ++i) {
    const std::uint64_t d = distanceBetween(slots[i].epochSec, epochSec);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return slots[best];
}

SlotLookup::SlotLookup(std::span<const ForecastSlot> slots) {
  entries_.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) entries_.push_back({slots[i], i});
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.slot.epochSec < b.slot.epochSec; });
}

const ForecastSlot* SlotLookup::nearest(std::int64_t epochSec) const {
  if (entries_.empty()) return nullptr;
  const auto byEpoch = [](const Entry& e, std::int64_t t) { return e.slot.epochSec < t; };
  // The first slot at or after the instant; with equal epochs the stable sort put the
  // first listed first, which is the one the linear scan keeps.
  const auto after = std::lower_bound(entries_.begin(), entries_.end(), epochSec, byEpoch);
  // Covers an instant at or before the first slot, and must come before std::prev, which needs an
  // element in front.
  if (after == entries_.begin()) return &after->slot;
  // The first listed of the slots with the latest epoch before the instant.
  const std::int64_t beforeEpoch = std::prev(after)->slot.epochSec;
  // std::prev lands on the last listed of equal epochs, so a second search goes back to the first.
  // With epochs 0, 3600, 3600, 7200 and instant 5000, it returns the earlier 3600.
  const auto before = std::lower_bound(entries_.begin(), after, beforeEpoch, byEpoch);
  if (after == entries_.end()) return &before->slot;
  const std::uint64_t dBefore = distanceBetween(before->slot.epochSec, epochSec);
  const std::uint64_t dAfter = distanceBetween(after->slot.epochSec, epochSec);
  if (dBefore != dAfter) return dBefore < dAfter ? &before->slot : &after->slot;
  // Slots listed as 3600, 0 and asked for 1800 are equally near; 3600 has list index 0 and wins,
  // as in the scan.
  return before->listIndex < after->listIndex ? &before->slot : &after->slot;
}

std::vector<ForecastSlot> StubForecastProvider::forecast(const Location&, const text::LocalDate& nightDate) const {
  // The slots run on for five days, the last one starting 119 hours after this midnight.
  const std::int64_t start = nightDate.epochDay() * text::SECONDS_PER_DAY;
  std::vector<ForecastSlot> slots;
  slots.reserve(120);
  for (std::int64_t n = 0; n < 120; ++n) {
    slots.push_back({start + n * text::SECONDS_PER_HOUR, cloudCoverPct_, transparency_, seeing_, windSpeedKmh_, false});
  }
  return slots;
}

std::vector<ForecastSlot> NoForecastProvider::forecast(const Location&, const text::LocalDate&) const {
  // Being a logic_error, this is not caught by handlers for ForecastUnavailableException.
  throw std::logic_error("The \"none\" forecast source plans without weather and has no forecast to load.");
}

}  // namespace vesperline::forecast

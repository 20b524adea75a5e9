/*
 * Turns a session's nights into a flat list of time bins, each carrying the weather, Moon values,
 * target hour angles and blocks that may be imaged at its start. precompute walks the sorted
 * nights step by step and calls the other functions for the values that change per night, per bin
 * or per block. Values are sampled at the bin's first second and stand for the whole bin. Blocks
 * and targets are named by their positions in the session's own lists, so those lists must keep
 * their order for as long as the bins are used.
 */
#include "optimizer/TimeBins.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/MoonCalculator.h"
#include "astronomy/NightCalculator.h"
#include "astronomy/Saturate.h"
#include "astronomy/TimeScales.h"
#include "forecast/ForecastProvider.h"
#include "forecast/LiveWeatherOverride.h"
#include "model/ImagingSession.h"

namespace vesperline::optimizer {

std::int64_t effectiveBinSec(const ImagingSession& session) {
  const std::int64_t binSec = session.effectiveBinSec();
  if (binSec < 1) {
    throw std::invalid_argument("a time bin must last at least one second, got " + std::to_string(binSec) +
                                " (timeBinMinutes " + std::to_string(session.criteria().timeBinMinutes) + ")");
  }
  return binSec;
}

std::vector<TwilightRange> sortedNights(const ImagingSession& session) {
  std::vector<TwilightRange> nights = session.twilightRanges();
  // The position in this sorted list becomes a bin's nightIdx, so ranges with an equal start must
  // keep the session's order for the index to be reproducible.
  std::stable_sort(nights.begin(), nights.end(),
                   [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
  return nights;
}

double moonRequired(const MoonAvoidanceProfile* profile, double moonAgeDays, double moonAltDeg, double fallbackDeg) {
  if (!profile) return fallbackDeg;
  // A table takes precedence over the formula even when the profile could serve both. Its
  // +infinity rejects the block in precompute, because no finite separation is >= infinity.
  if (profile->table) return profile->table->requiredDeg(moonAgeDays, moonAltDeg);
  return MoonAvoidanceCalculator::requiredSeparation(moonAgeDays, *profile, moonAltDeg);
}

// The range may be only part of a night, so the whole night is computed afresh from the date its
// middle falls on. A 4 h range within a 9 h night gives 32400, not 14400.
std::int64_t fullDarkSecFor(const ImagingSession& session, const TwilightRange& night) {
  const std::int64_t span = saturatingDifference(night.last, night.first);
  const std::int64_t mid = midpointTowardZero(night.first, night.last);
  std::int64_t fullLen = span;
  try {
    const text::LocalDate date = NightCalculator::observingNightDate(mid, session.location());
    const TwilightRange full =
        NightCalculator::twilightRange(date, session.location(), session.criteria().twilightType);
    fullLen = saturatingDifference(full.last, full.first);
  } catch (...) {
    // A failed twilight computation is not an error here: the range's own length stands in and
    // precompute carries on.
    fullLen = span;
  }
  return std::max(span, fullLen);
}

// A negative hour angle means the target is still east of the meridian, so subtracting it moves
// the result after the bin: -15 degrees gives a transit about 3590 s later, +15 degrees one as
// much earlier.
std::optional<std::int64_t> computeTransitEpoch(std::int32_t target, const BinInfo& bin) {
  const std::optional<double> ha = bin.hourAngleOf(target);
  if (!ha) return std::nullopt;
  return truncToInt64(static_cast<double>(bin.epochSec) - *ha / SIDEREAL_DEG_PER_SEC);
}

namespace {

// An empty field means the value is unknown, which is not the same as bad weather.
struct Weather {
  std::optional<std::int32_t> cloud;
  std::optional<std::int32_t> seeing;
  std::optional<std::int32_t> transparency;
};

Weather weatherAt(const ImagingSession& session, const forecast::SlotLookup& slots, std::int64_t t) {
  // A session with weatherless set never consults the forecast slots. Only a live reading can fill
  // in values, transparency stays empty, and without a reading all three do.
  if (const auto& weatherless = session.weatherless()) {
    Weather w;
    if (const auto& live = weatherless->liveReading) {
      if (live->cloudCoverPct && forecast::withinWindow(*live, t)) {
        w.cloud = live->cloudCoverPct;
      }
      w.seeing = forecast::seeingAt(*live, t);
    }
    return w;
  }
  if (const forecast::ForecastSlot* slot = slots.nearest(t))
    return Weather{slot->cloudCoverPct, slot->seeing, slot->transparency};
  // With no forecast slot for the time, the bin is given fixed values with full cloud cover
  // instead of empty ones, so it reads as overcast and not as unknown.
  return Weather{100, 5, 5};
}

}  // namespace

BinList precompute(const ImagingSession& session) {
  const std::int64_t binSec = effectiveBinSec(session);
  const std::vector<TwilightRange> nights = sortedNights(session);
  const auto& targets = session.targets();
  const auto& allBlocks = session.imagingBlocks();
  const TargetPositions& positions = session.positions();
  const TargetWindowGate& gate = session.windowGate();
  const Location& location = session.location();
  const OptimizationCriteria& criteria = session.criteria();
  const forecast::SlotLookup slots(session.forecastSlots());

  // The blocks with work left, with the position of their target in the session.
  struct Considered {
    // Index into the session's imagingBlocks(); `target` below is an index into targets().
    std::int32_t block;
    std::size_t target;
  };
  std::vector<Considered> considered;
  std::vector<bool> targetHasWork(targets.size(), false);
  {
    // b counts through allBlocks in step with the two loops, which relies on the blocks being
    // stored target by target and filter by filter. With 3 filters on the first target, the second
    // target's blocks start at 3. The increment sits in the loop header so that a skipped block
    // still advances it.
    std::size_t b = 0;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      for (std::size_t k = 0; k < targets[t]->filters.size(); ++k, ++b) {
        if (allBlocks[b]->filterPlan.desiredIntegrationSeconds <= 0) continue;
        considered.push_back(Considered{static_cast<std::int32_t>(b), t});
        targetHasWork[t] = true;
      }
    }
  }

  auto result = std::make_shared<std::vector<BinRef>>();
  // Per bin and target: coordinates, separation and (when a window is open) alt-az, each
  // computed once and shared by the target's blocks.
  std::vector<double> ra(targets.size()), dec(targets.size()), sep(targets.size());
  std::vector<AltAz> altAz(targets.size());
  std::vector<bool> placed(targets.size());
  std::vector<std::int32_t> valid;
  std::vector<double> validSep;

  for (std::size_t n = 0; n < nights.size(); ++n) {
    const TwilightRange& night = nights[n];
    const std::int64_t mid = midpointTowardZero(night.first, night.last);
    // The Moon's age is taken once at mid-night and shared by the night's bins, while its altitude
    // and illumination are taken anew for each bin.
    const double moonAge = MoonCalculator::moonAgeDaysAtJd(JulianDate::fromEpochSec(mid));
    const std::int64_t fullDark = fullDarkSecFor(session, night);
    // The last bin may reach past the night's end: a night of 1000 s with 300 s bins starts them
    // at 0, 300, 600 and 900. An empty range adds no bin.
    for (std::int64_t t = night.first; t < night.last; t = nextStepBefore(t, night.last, binSec)) {
      BinInfo bin;
      bin.epochSec = t;
      bin.nightIdx = static_cast<std::int32_t>(n);
      const Weather w = weatherAt(session, slots, t);
      bin.cloudCoverPct = w.cloud;
      bin.seeingForecast = w.seeing;
      bin.transparencyForecast = w.transparency;
      bin.moonIllumination = MoonCalculator::illuminatedFraction(t);
      bin.moonAltDeg = MoonCalculator::altitudeDeg(location, t);
      bin.moonAgeDays = moonAge;

      for (std::size_t i = 0; i < targets.size(); ++i) {
        // Right ascension is needed for every target because the hour angles below cover them all.
        // Declination and separation are left stale for a target without work, which is harmless
        // as no considered block refers to it.
        ra[i] = positions.raDegAt(*targets[i], t);
        placed[i] = false;
        if (targetHasWork[i]) {
          dec[i] = positions.decDegAt(*targets[i], t);
          sep[i] = MoonCalculator::angularSeparationDeg(ra[i], dec[i], t);
        }
      }
      valid.clear();
      validSep.clear();
      for (const Considered& c : considered) {
        const Target& target = *targets[c.target];
        // The window is tested first, so a target whose window is closed costs no alt-az
        // computation in this bin.
        if (!gate.allows(target, t)) continue;
        if (!placed[c.target]) {
          altAz[c.target] = AltAzCalculator::compute(ra[c.target], dec[c.target], location, t);
          placed[c.target] = true;
        }
        const FilterPlan& plan = allBlocks[static_cast<std::size_t>(c.block)]->filterPlan;
        // The required separation depends on the block's own profile, so blocks of one target can
        // differ in validity within the same bin.
        const double required = moonRequired(plan.moonProfile.get(), criteria, moonAge, bin.moonAltDeg);
        const double floor = altitudeFloorAt(criteria, altAz[c.target].azimuthDeg);
        // Inclusive comparisons; a NaN on either side fails both.
        if (sep[c.target] >= required && altAz[c.target].altitudeDeg >= floor) {
          // Both lists grow together and in ascending block order, so the i-th separation belongs
          // to the i-th valid block.
          valid.push_back(c.block);
          validSep.push_back(sep[c.target]);
        }
      }
      bin.validBlocks = BlockSet(valid);
      bin.moonSeparationDeg = validSep;
      bin.targetHourAngleDeg.reserve(targets.size());
      // One entry per session target, with or without work, so that an index here equals the
      // target's position in the session.
      for (std::size_t i = 0; i < targets.size(); ++i) {
        bin.targetHourAngleDeg.push_back(AltAzCalculator::signedHourAngleDeg(ra[i], location, t));
      }
      bin.isAstronomicallyDark = NightCalculator::isAstronomicallyDark(location, t);
      bin.nightFullDarkSec = fullDark;
      // The bin stores a pointer and no copy, so the positions must outlive every bin in the list.
      bin.positions = &positions;
      result->push_back(std::make_shared<const BinInfo>(std::move(bin)));
    }
  }
  return result;
}

}  // namespace vesperline::optimizer

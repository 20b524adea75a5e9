/*
 * Turns a solver's Pareto front into the schedule report and writes it as JSON.
 * buildScheduleReport sorts the session's nights once and gives that one list to each sample, so a
 * night index means the same night in the summaries and in the allocations. A sample takes its two
 * scores from the front entry and its sums from allocationsOf. The codecs fix the key names, and
 * the records compare themselves through them too. writeScheduleReport turns a failed write into
 * an outcome, so the caller decides what it means for the run.
 */
#include "app/outputs/ScheduleReport.h"

#include <algorithm>
#include <limits>

#include "base/Doubles.h"
#include "support/failures/Failures.h"
#include "support/log/Log.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeText.h"

namespace vesperline::outputs {

namespace {

// Clamps before narrowing: a sum of 3,000,000,000 becomes 2,147,483,647, where a bare cast would
// give a negative number.
std::int32_t capped(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Sorts a copy, so the session's own order stays as it is. The positions in the returned list are
// the night indexes of the report.
std::vector<TwilightRange> sortedNights(const std::vector<TwilightRange>& ranges) {
  std::vector<TwilightRange> nights = ranges;
  std::stable_sort(nights.begin(), nights.end(),
                   [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
  return nights;
}

// The first entry with the greatest value: a later one replaces it only when strictly
// greater in the total order of doubles.
template <class Value>
const ParetoEntry& greatest(const std::vector<ParetoEntry>& front, Value value) {
  // Needs a non-empty front, which buildScheduleReport checks before each call. The result refers
  // into the caller's vector and is valid only as long as that vector is.
  const ParetoEntry* best = &front.front();
  for (const ParetoEntry& e : front) {
    // With utilizations 0.7, 0.9, 0.9 the second entry wins: the third is not strictly greater
    // than it.
    if (totalLess(value(*best), value(e))) best = &e;
  }
  return *best;
}

}  // namespace

const codec::RecordCodec<NightWindowSummary>& NightWindowSummary::codec() {
  // The codec is built on the first call and shared afterwards; C++ runs the initialisation of a
  // local static once, even when threads race to it. The codecs below are built the same way.
  static const codec::RecordCodec<NightWindowSummary> c = [] {
    using R = NightWindowSummary;
    codec::RecordCodec<R> r("NightWindowSummary");
    r.required("nightIndex", &R::nightIndex)
        .required("startUtc", &R::startUtc)
        .required("endUtc", &R::endUtc)
        .required("darkHours", &R::darkHours);
    return r;
  }();
  return c;
}

const codec::RecordCodec<NightAllocation>& NightAllocation::codec() {
  static const codec::RecordCodec<NightAllocation> c = [] {
    using R = NightAllocation;
    codec::RecordCodec<R> r("NightAllocation");
    r.required("nightIndex", &R::nightIndex)
        .required("target", &R::target)
        .required("filter", &R::filter)
        .required("frames", &R::frames)
        .required("imagingSeconds", &R::imagingSeconds);
    return r;
  }();
  return c;
}

const codec::RecordCodec<ParetoSample>& ParetoSample::codec() {
  static const codec::RecordCodec<ParetoSample> c = [] {
    using R = ParetoSample;
    codec::RecordCodec<R> r("ParetoSample");
    r.required("label", &R::label)
        .required("utilization", &R::utilization)
        .required("quality", &R::quality)
        .required("allocations", &R::allocations);
    return r;
  }();
  return c;
}

const codec::RecordCodec<FrontPoint>& FrontPoint::codec() {
  static const codec::RecordCodec<FrontPoint> c = [] {
    using R = FrontPoint;
    codec::RecordCodec<R> r("FrontPoint");
    r.required("utilization", &R::utilization).required("quality", &R::quality);
    return r;
  }();
  return c;
}

const codec::RecordCodec<ScheduleReport>& ScheduleReport::codec() {
  static const codec::RecordCodec<ScheduleReport> c = [] {
    using R = ScheduleReport;
    codec::RecordCodec<R> r("ScheduleReport");
    r.required("generatedAtUtc", &R::generatedAtUtc)
        .required("configName", &R::configName)
        .required("nightsSolved", &R::nightsSolved)
        .required("nights", &R::nights)
        .required("samples", &R::samples)
        .withDefault("front", &R::front)
        .optional("forecastSource", &R::forecastSource, codec::Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

// Adds the slots into one Sum per night, target name and filter name, found by a linear search,
// then sorts and narrows the sums. Targets are told apart by display name alone, so two with the
// same name share a sum. Slots of 10 and 5 subframes at 120 s, with the same three keys, give 15
// frames and 1800 s.
std::vector<NightAllocation> allocationsOf(const Schedule& schedule, const std::vector<TwilightRange>& nights) {
  struct Sum {
    std::int32_t night = 0;
    std::string target;
    std::string filter;
    std::int64_t frames = 0;
    std::int64_t seconds = 0;
  };
  std::vector<Sum> sums;
  for (const ScheduleSlot& slot : schedule.slots) {
    // This test must stay ahead of the code below, which dereferences the block.
    if (slot.type != SlotType::IMAGING || !slot.block) continue;
    // Stays -1 when no night holds the slot's start: the frames are still counted, and they sort
    // ahead of night 0.
    std::int32_t night = -1;
    for (std::size_t i = 0; i < nights.size(); ++i) {
      // Only the start of a slot is tested, so a slot that runs past the night's end counts wholly
      // for that night. If two nights share a boundary second, the break gives it to the earlier
      // one.
      if (nights[i].first <= slot.startEpochSec && slot.startEpochSec <= nights[i].last) {
        night = static_cast<std::int32_t>(i);
        break;
      }
    }
    const std::string& target = slot.target->displayName;
    const FilterPlan& plan = slot.block->filterPlan;
    auto it = std::find_if(sums.begin(), sums.end(), [&](const Sum& s) {
      return s.night == night && s.target == target && s.filter == plan.filter.name();
    });
    if (it == sums.end()) it = sums.insert(sums.end(), Sum{night, target, plan.filter.name()});
    it->frames += slot.numSubframes;
    // Both factors are widened first, so the product is formed in 64 bits and cannot overflow in
    // 32.
    it->seconds += std::int64_t{slot.numSubframes} * std::int64_t{plan.exposureSeconds};
  }
  // No two sums share all three keys, so an unstable sort is enough for a repeatable order.
  std::sort(sums.begin(), sums.end(), [](const Sum& a, const Sum& b) {
    if (a.night != b.night) return a.night < b.night;
    if (const int t = text::compareUtf16(a.target, b.target); t != 0) return t < 0;
    return text::compareUtf16(a.filter, b.filter) < 0;
  });
  std::vector<NightAllocation> out;
  out.reserve(sums.size());
  for (const Sum& s : sums) out.push_back({s.night, s.target, s.filter, capped(s.frames), capped(s.seconds)});
  return out;
}

ParetoSample sample(const std::string& label, const ParetoEntry& entry, const std::vector<TwilightRange>& nights) {
  return ParetoSample{label, entry.utilization, entry.quality, allocationsOf(entry.schedule, nights)};
}

// The samples go out as "max-utilization", "knee", "max-quality". One entry may fill several of
// them: no step removes duplicates, so the same allocations can appear under different labels.
ScheduleReport buildScheduleReport(const std::vector<ParetoEntry>& front, const ParetoEntry& selected,
                                   const ImagingSession& session, const std::string& configName,
                                   const Clock& wallClock) {
  const std::vector<TwilightRange> nights = sortedNights(session.twilightRanges());
  ScheduleReport report;
  if (!front.empty()) {
    report.samples.push_back(
        sample("max-utilization", greatest(front, [](const ParetoEntry& e) { return e.utilization; }), nights));
  }
  report.samples.push_back(sample("knee", selected, nights));
  if (!front.empty()) {
    report.samples.push_back(
        sample("max-quality", greatest(front, [](const ParetoEntry& e) { return e.quality; }), nights));
  }
  report.generatedAtUtc = text::formatUtcMinute(wallClock.now().epochSecond);
  report.nightsSolved = static_cast<std::int32_t>(nights.size());
  for (std::size_t i = 0; i < nights.size(); ++i) {
    // The division is done in double to keep fractions: 12,600 seconds between first and last give
    // 3.5 dark hours.
    report.nights.push_back({static_cast<std::int32_t>(i), text::formatUtcMinute(nights[i].first),
                             text::formatUtcMinute(nights[i].last),
                             static_cast<double>(nights[i].last - nights[i].first) / text::SECONDS_PER_HOUR});
  }
  for (const ParetoEntry& e : front) report.front.push_back({e.utilization, e.quality});
  if (session.weatherless()) report.forecastSource = "none";
  report.configName = configName;
  return report;
}

WriteOutcome writeScheduleReport(const std::filesystem::path& path, const ScheduleReport& report) {
  auto refused = refusedWrite([&] { writeOutputFile(path, writePrettyWithDefaults(report)); },
                              [&](const std::exception& e) {
                                // The same text goes into the log and into the outcome, while the
                                // bare reason travels beside it so that a caller can word its own
                                // line.
                                const std::string reason = failures::notWrittenReason(path, e);
                                const std::string line = "Could not write schedule report: " + reason;
                                log::warn(log::PROGRAM_LOGGER, line);
                                return WriteFailed{line, path, reason};
                              });
  if (refused) return *std::move(refused);
  log::info(log::PROGRAM_LOGGER, "Wrote schedule report to " + path.string() + " (" + std::to_string(report.samples.size()) +
                              " Pareto points x " + std::to_string(report.nightsSolved) + " night(s))");
  return Written{path};
}

}  // namespace vesperline::outputs

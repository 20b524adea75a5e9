#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/outputs/OutputFiles.h"
#include "model/ImagingSession.h"
#include "model/Schedule.h"
#include "model/TwilightRange.h"
#include "support/codec/Codec.h"
#include "support/time/Clock.h"

// The optional schedule report (`--schedule-report`): when it was made and from which
// config, the nights solved, three points of the Pareto front shown in full (the most
// utilization, the selected entry as "knee", the most quality) and every point of the
// front, so the user can compare the alternatives without solving again. Times are
// "yyyy-MM-dd HH:mm" in UTC.
namespace vesperline::outputs {

// One solved night.
struct NightWindowSummary {
  std::int32_t nightIndex = 0;  // from 0, in order of night starts
  std::string startUtc;         // the night's first second
  std::string endUtc;           // its last second
  double darkHours = 0.0;       // (last - first) / 3600, not rounded

  static const codec::RecordCodec<NightWindowSummary>& codec();
  friend bool operator==(const NightWindowSummary& a, const NightWindowSummary& b) { return codec().equal(a, b); }
};

// What one schedule images of one target through one filter in one night.
struct NightAllocation {
  std::int32_t nightIndex = 0;  // -1 for imaging that lies in no night
  std::string target;           // the target's display name
  std::string filter;
  std::int32_t frames = 0;
  std::int32_t imagingSeconds = 0;  // exposure time only

  static const codec::RecordCodec<NightAllocation>& codec();
  friend bool operator==(const NightAllocation& a, const NightAllocation& b) { return codec().equal(a, b); }
};

// One point of the front shown in full.
struct ParetoSample {
  std::string label;  // "max-utilization", "knee" or "max-quality"
  double utilization = 0.0;
  double quality = 0.0;
  std::vector<NightAllocation> allocations;

  static const codec::RecordCodec<ParetoSample>& codec();
  friend bool operator==(const ParetoSample& a, const ParetoSample& b) { return codec().equal(a, b); }
};

struct FrontPoint {
  double utilization = 0.0;
  double quality = 0.0;

  static const codec::RecordCodec<FrontPoint>& codec();
  friend bool operator==(const FrontPoint& a, const FrontPoint& b) { return codec().equal(a, b); }
};

struct ScheduleReport {
  std::string generatedAtUtc;
  std::string configName;
  std::int32_t nightsSolved = 0;
  std::vector<NightWindowSummary> nights;
  std::vector<ParetoSample> samples;
  std::vector<FrontPoint> front;              // every entry, in the solver's order
  std::optional<std::string> forecastSource;  // "none" for a session planned without weather

  // `front` is written whenever defaults are (always, in the report); `forecastSource`
  // only when present, never as null.
  static const codec::RecordCodec<ScheduleReport>& codec();
  friend bool operator==(const ScheduleReport& a, const ScheduleReport& b) { return codec().equal(a, b); }
};

// The report of a solve. Nights are the session's twilight ranges sorted by start
// (stable); samples are "max-utilization" and "max-quality" (the first entry with the
// greatest value in the total order of doubles; only for a non-empty front) around
// "knee", the selected entry whichever mode chose it. `generatedAtUtc` comes from
// `wallClock`, the computer's clock, never from the reproducible-run "now".
ScheduleReport buildScheduleReport(const std::vector<ParetoEntry>& front, const ParetoEntry& selected,
                                   const ImagingSession& session, const std::string& configName,
                                   const Clock& wallClock);

// One entry as a sample over the sorted nights.
ParetoSample sample(const std::string& label, const ParetoEntry& entry, const std::vector<TwilightRange>& nights);

// The IMAGING slots with a block, grouped by night (the first sorted night holding the
// slot's start, both ends included; -1 for none), target display name and filter name:
// frames are the summed subframes, imaging seconds the summed subframes x exposure.
// Sums run in 64 bits and are capped at the largest 32-bit value rather than wrapping.
// Sorted by night, then target, then filter, texts by their UTF-16 code units.
std::vector<NightAllocation> allocationsOf(const Schedule& schedule, const std::vector<TwilightRange>& nights);

// Writes the report pretty-printed (four spaces, defaults written) over `path`, whole.
// On success logs "Wrote schedule report to <path> (<n> Pareto points x <m> night(s))"
// at information level; on failure logs "Could not write schedule report: <message>" as
// a warning, and the outcome's line says the same for standard error. The run goes on
// either way.
WriteOutcome writeScheduleReport(const std::filesystem::path& path, const ScheduleReport& report);

}  // namespace vesperline::outputs

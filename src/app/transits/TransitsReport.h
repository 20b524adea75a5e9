#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/codec/Codec.h"

// The transits report: the answer of the `transits` command for one night at one site,
// with the settings that shaped it, where its planet elements came from, the rig's
// filters and dark-frame set, and one row per predicted transit. Written, never read back
// by this system.
namespace vesperline::transits {

// Where the night is predicted.
struct TransitsSite {
  double latitudeDeg = 0.0;
  double longitudeDeg = 0.0;
  double elevationMeters = 0.0;
  std::optional<std::string> timezoneId;
  std::optional<std::string> id;      // the config's site entry in use
  std::optional<std::string> source;  // "config" or "cli"

  friend bool operator==(const TransitsSite& a, const TransitsSite& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<TransitsSite>& codec();
};

// One section of the elements cache as read for the run.
struct TransitsElementsSource {
  std::string source;
  std::string fetchedAtUtc;
  std::int32_t planetCount = 0;  // before merging

  friend bool operator==(const TransitsElementsSource& a, const TransitsElementsSource& b) {
    return codec().equal(a, b);
  }
  static const codec::RecordCodec<TransitsElementsSource>& codec();
};

// One filter of the rig with the exposure lengths offered for a transit through it.
struct TransitsFilter {
  std::string name;
  std::vector<std::int32_t> listedExposures;

  friend bool operator==(const TransitsFilter& a, const TransitsFilter& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<TransitsFilter>& codec();
};

// The rig's transit dark-frame set after the camera's controls are applied. Only
// `exposures` is always written; every other key only when it holds a value.
struct TransitsDarkSet {
  std::optional<std::int32_t> gain;
  std::optional<std::int32_t> offset;
  std::optional<std::int32_t> readoutMode;
  std::optional<std::int32_t> temperatureC;
  std::vector<std::int32_t> exposures;
  std::optional<std::string> readoutModeName;
  std::optional<std::vector<std::string>> toType;  // "gain" before "offset"; none when neither
  std::optional<std::string> incomplete;
  std::optional<std::int32_t> binning;  // only 2 or more

  friend bool operator==(const TransitsDarkSet& a, const TransitsDarkSet& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<TransitsDarkSet>& codec();
};

// One predicted transit as a row of 24 keys.
struct TransitsCandidateRow {
  std::string planetName;
  std::optional<std::string> hostName;
  double raDeg = 0.0;
  double decDeg = 0.0;
  std::optional<double> hostVMag;
  std::optional<double> depthMmag;  // 2 decimals
  double durationMinutes = 0.0;     // 1 decimal
  std::optional<std::string> exoClockPriority;
  std::string predictedIngressUtc;
  std::string predictedMidUtc;
  std::string predictedEgressUtc;
  std::string windowStartUtc;
  std::string windowEndUtc;
  std::optional<double> uncertaintyMinutes;  // 2 decimals
  double maxAltitudeDeg = 0.0;               // 1 decimal
  double observableFraction = 0.0;           // 3 decimals
  bool feasible = false;
  std::optional<std::string> reasonId;
  std::optional<std::string> reason;
  std::string ephemerisSource;
  std::string ephemerisDate;
  std::int64_t epoch = 0;
  double t0BjdTdb = 0.0;  // with the drift applied
  double periodDays = 0.0;

  friend bool operator==(const TransitsCandidateRow& a, const TransitsCandidateRow& b) {
    return codec().equal(a, b);
  }
  static const codec::RecordCodec<TransitsCandidateRow>& codec();
};

// The report's root object: 19 keys, all written every time.
struct TransitsReportFile {
  std::int32_t formatVersion = 1;
  std::string status;  // "ok", "no-elements", "no-dark-time"
  std::optional<std::string> message;
  std::string nightDate;
  TransitsSite site;
  std::string twilight;  // "CIVIL", "NAUTICAL", "ASTRONOMICAL"
  std::optional<std::string> darkStartUtc;
  std::optional<std::string> darkEndUtc;
  std::optional<double> shallowestTransitMmag;
  std::int32_t baselineMinutes = 30;
  std::int32_t setupShoulderMinutes = 10;
  double uncertaintySigmas = 2.0;
  std::vector<TransitsElementsSource> elements;
  std::vector<std::string> notes;
  std::vector<TransitsCandidateRow> candidates;
  std::vector<TransitsFilter> filters;
  std::optional<std::string> defaultFilter;
  std::optional<TransitsDarkSet> darkSet;
  std::vector<std::int32_t> baselineMinutesChoices{30, 60};

  friend bool operator==(const TransitsReportFile& a, const TransitsReportFile& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<TransitsReportFile>& codec();
};

// A value rounded to `decimals` places: round(v x 10^d) / 10^d with the inner rounding
// half up on the binary product (0.125 to 2 gives 0.13, -3.25 to 1 gives -3.2). A value
// too large to hold a fraction at that scale comes back as it is: a finite value never
// rounds to infinity.
double roundedTo(double v, int decimals);

// The report as pretty JSON text (four spaces, every key, nulls as null except inside the
// dark set); no line break after the closing brace. Throws codec::EncodeError for a real
// that is not finite.
std::string encodeReport(const TransitsReportFile& report);

}  // namespace vesperline::transits

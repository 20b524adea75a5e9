#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/codec/Codec.h"

namespace vesperline {

// A Moon table built outside this program for one site and stored in a profile: the
// required Moon separation (degrees) per Moon age (rows) and Moon-altitude band
// (columns); a null cell means no separation is enough. Nothing is checked at decoding
// (the planning site's table is checked when it is chosen); every key is written only
// when present. `kind`, `efficiencyThreshold`, `targetAltitudeDeg`, `nights` and
// `builtAtUtc` are build information, kept and written back unread.
struct MoonTableConfig {
  std::optional<std::string> siteKey;  // "home" or a site entry's id
  std::optional<std::vector<std::string>> filters;
  std::optional<std::string> kind;
  std::optional<double> efficiencyThreshold;
  std::optional<double> targetAltitudeDeg;
  std::optional<std::int32_t> nights;
  std::optional<std::string> builtAtUtc;
  std::optional<std::vector<double>> agesDays;
  std::optional<std::vector<double>> moonAltBandEdgesDeg;
  std::optional<std::vector<std::vector<std::optional<double>>>> cells;

  static const codec::RecordCodec<MoonTableConfig>& codec();
  friend bool operator==(const MoonTableConfig& a, const MoonTableConfig& b) { return codec().equal(a, b); }
};

// A named Moon-avoidance rule: a Lorentzian in Moon age peaking at `separationDeg` at
// full Moon with half width `widthDays`, relaxed for a low Moon by `relaxScale` degrees
// per degree of Moon altitude below `maxAltDeg` (0 switches the relaxation off), with
// its built tables. `tables` is written only when not empty and
// `efficiencyThresholdPct` only when present; `defaultFilters` and
// `efficiencyThresholdPct` are kept unread.
struct MoonProfileConfig {
  std::string name;
  double separationDeg = 0.0;
  double widthDays = 0.0;
  std::int32_t relaxScale = 0;
  double minAltDeg = -15.0;
  double maxAltDeg = 5.0;
  std::vector<std::string> defaultFilters;
  std::vector<MoonTableConfig> tables;
  std::optional<double> efficiencyThresholdPct;

  static const codec::RecordCodec<MoonProfileConfig>& codec();
  friend bool operator==(const MoonProfileConfig& a, const MoonProfileConfig& b) { return codec().equal(a, b); }
};

}  // namespace vesperline

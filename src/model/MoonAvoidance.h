#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "astronomy/Constants.h"
#include "base/Fields.h"

namespace vesperline {

// A measured Moon-avoidance table: required separation from the Moon (degrees) by Moon
// age (rows, days since new Moon) and Moon-altitude band (columns), for a named set of
// filters. An absent cell means avoid: no separation is enough. Immutable; copies share
// one set of arrays.
class MoonAvoidanceTable {
 public:
  static constexpr double LUNATION_DAYS = vesperline::LUNATION_DAYS;
  static constexpr double MAX_AGE_GAP_DAYS = 1.0;
  // The separation scoring counts in place of an infinite requirement.
  static constexpr double AVOID_SCORING_DEG = 180.0;

  using Cells = std::vector<std::vector<std::optional<double>>>;

  // The result of `of`: exactly one of `table` and `problem` is present.
  struct Built;

  // Throws std::invalid_argument("Not a moon table: <problem>") when `problemOf` finds one.
  MoonAvoidanceTable(std::vector<std::string> filters, std::vector<double> agesDays,
                     std::vector<double> altBandEdgesDeg, Cells cells);

  // The first problem of these lists as a sentence, or nothing when they make a table.
  static std::optional<std::string> problemOf(const std::vector<std::string>& filters,
                                              const std::vector<double>& agesDays,
                                              const std::vector<double>& altBandEdgesDeg, const Cells& cells);
  // Builds the table, or names its first problem; never throws.
  static Built of(std::vector<std::string> filters, std::vector<double> agesDays,
                  std::vector<double> altBandEdgesDeg, Cells cells);

  const std::vector<std::string>& filters() const { return data_->filters; }
  const std::vector<double>& agesDays() const { return data_->agesDays; }
  const std::vector<double>& altBandEdgesDeg() const { return data_->altBandEdgesDeg; }
  const Cells& cells() const { return data_->cells; }
  std::size_t bands() const { return data_->bands; }

  // Whether the table was built for `filterName` (exact, case counts).
  bool covers(const std::string& filterName) const;

  // The required separation in degrees at this Moon age and altitude; +infinity in an
  // avoided cell. Between two table ages (and across new Moon) the larger of the two
  // rows counts; nothing is interpolated. Does not allocate.
  double requiredDeg(double moonAgeDays, double moonAltDeg) const;

  // The table as given, once: equality and hash follow (cells bit for bit).
  auto fields() const { return std::tie(data_->filters, data_->agesDays, data_->altBandEdgesDeg, data_->cells); }
  friend bool operator==(const MoonAvoidanceTable& a, const MoonAvoidanceTable& b) {
    return a.data_ == b.data_ || sameFields(a.fields(), b.fields());
  }

 private:
  struct Data {
    std::vector<std::string> filters;
    std::vector<double> agesDays;
    std::vector<double> altBandEdgesDeg;
    Cells cells;
    std::size_t bands = 1;
    std::vector<double> grid;  // row * bands + band; an avoided cell is +infinity
  };
  std::shared_ptr<const Data> data_;
};

struct MoonAvoidanceTable::Built {
  std::optional<MoonAvoidanceTable> table;
  std::optional<std::string> problem;

  friend bool operator==(const Built&, const Built&) = default;
};

// How far from the Moon a target must be through the filters this profile governs: the
// Lorentzian in Moon age (evaluated by the Moon code), or a measured table for the
// filters the table covers.
struct MoonAvoidanceProfile {
  std::string name;
  double separationDeg = 0.0;
  double widthDays = 0.0;
  std::int32_t relaxScale = 0;  // degrees given up per degree the Moon stands below maxAltDeg; 0: off
  double minAltDeg = 0.0;
  double maxAltDeg = 0.0;
  std::optional<MoonAvoidanceTable> table;

  // The profile that applies to `filterName`: this one when it has no table or its table
  // covers the filter, else the same profile without its table.
  MoonAvoidanceProfile forFilter(const std::string& filterName) const;

  // Every field, once: equality and hash follow (doubles bit for bit).
  auto fields() const { return std::tie(name, separationDeg, widthDays, relaxScale, minAltDeg, maxAltDeg, table); }
  friend bool operator==(const MoonAvoidanceProfile& a, const MoonAvoidanceProfile& b) {
    return sameFields(a.fields(), b.fields());
  }
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::MoonAvoidanceTable> {
  std::size_t operator()(const vesperline::MoonAvoidanceTable& t) const noexcept;
};

template <>
struct std::hash<vesperline::MoonAvoidanceProfile> {
  std::size_t operator()(const vesperline::MoonAvoidanceProfile& p) const noexcept;
};

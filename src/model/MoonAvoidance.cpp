/*
 * Checks and stores a table of required Moon separations and looks them up by Moon age and
 * altitude. Both ways of building a table run the same checks, so the lookup can rely on sorted
 * ages and edges and on a full rectangle of cells. The cells are kept twice: as given, for
 * equality and hash, and flattened into one array for the lookup. A profile sheds its table for a
 * filter the table does not cover.
 */
#include "model/MoonAvoidance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vesperline {

namespace {

constexpr double POSITIVE_INFINITY = std::numeric_limits<double>::infinity();
// The widest gap between neighbouring ages, with room for rounding.
constexpr double MAX_GAP_WITH_ALLOWANCE = MoonAvoidanceTable::MAX_AGE_GAP_DAYS + 1e-9;

}  // namespace

std::optional<std::string> MoonAvoidanceTable::problemOf(const std::vector<std::string>& filters,
                                                         const std::vector<double>& agesDays,
                                                         const std::vector<double>& altBandEdgesDeg,
                                                         const Cells& cells) {
  // The order of the checks matters: the later ones use front() and back(), which need the ages to
  // be non-empty.
  if (filters.empty()) return "it names no filter it was built from";
  if (agesDays.size() < 2) return "it has fewer than two Moon ages";
  for (double age : agesDays) {
    if (!std::isfinite(age) || age < 0.0 || age > LUNATION_DAYS) return "a Moon age is outside one lunation";
  }
  for (std::size_t i = 1; i < agesDays.size(); ++i) {
    // Strictly increasing, so a repeated age is refused as well; the binary search in requiredDeg
    // needs this order.
    if (!(agesDays[i] > agesDays[i - 1])) return "its Moon ages are not increasing";
  }
  // The gap across new Moon, from the last age round to the first. With a lunation of about 29.53
  // days, ages running from 0.4 to 29.0 leave about 0.93 days here, which passes.
  bool gapTooWide = agesDays.front() + LUNATION_DAYS - agesDays.back() > MAX_GAP_WITH_ALLOWANCE;
  for (std::size_t i = 1; i < agesDays.size(); ++i) {
    if (agesDays[i] - agesDays[i - 1] > MAX_GAP_WITH_ALLOWANCE) gapTooWide = true;
  }
  if (gapTooWide) return "its Moon ages leave a gap wider than 1.0 days";
  for (double edge : altBandEdgesDeg) {
    if (!std::isfinite(edge)) return "a Moon-altitude band edge is not a number";
  }
  for (std::size_t i = 1; i < altBandEdgesDeg.size(); ++i) {
    if (!(altBandEdgesDeg[i] > altBandEdgesDeg[i - 1])) return "its Moon-altitude band edges are not increasing";
  }
  if (cells.size() != agesDays.size()) {
    return "it has " + std::to_string(cells.size()) + " rows for " + std::to_string(agesDays.size()) + " Moon ages";
  }
  // The edges split the altitudes, so two edges make three bands and an empty edge list makes one.
  const std::size_t bands = altBandEdgesDeg.size() + 1;
  for (const auto& row : cells) {
    if (row.size() != bands) return "a row does not have one cell per Moon-altitude band";
  }
  for (const auto& row : cells) {
    for (const auto& cell : row) {
      if (cell && (!std::isfinite(*cell) || *cell < 0.0 || *cell > 180.0)) {
        return "a cell is not a separation from 0\xC2\xB0 to 180\xC2\xB0";
      }
    }
  }
  return std::nullopt;
}

MoonAvoidanceTable::MoonAvoidanceTable(std::vector<std::string> filters, std::vector<double> agesDays,
                                       std::vector<double> altBandEdgesDeg, Cells cells) {
  if (auto problem = problemOf(filters, agesDays, altBandEdgesDeg, cells)) {
    throw std::invalid_argument("Not a moon table: " + *problem);
  }
  auto d = std::make_shared<Data>();
  d->bands = altBandEdgesDeg.size() + 1;
  d->grid.reserve(agesDays.size() * d->bands);
  for (const auto& row : cells) {
    // Infinity stands for an absent cell, so that it wins the max in requiredDeg and an avoided
    // row is never softened by its neighbour.
    for (const auto& cell : row) d->grid.push_back(cell ? *cell : POSITIVE_INFINITY);
  }
  // The lists are moved only now, after the band count and the grid have been taken from them.
  d->filters = std::move(filters);
  d->agesDays = std::move(agesDays);
  d->altBandEdgesDeg = std::move(altBandEdgesDeg);
  d->cells = std::move(cells);
  data_ = std::move(d);
}

MoonAvoidanceTable::Built MoonAvoidanceTable::of(std::vector<std::string> filters, std::vector<double> agesDays,
                                                 std::vector<double> altBandEdgesDeg, Cells cells) {
  // Checked before anything is moved, so the constructor's own check finds the same lists in order
  // and does not throw.
  if (auto problem = problemOf(filters, agesDays, altBandEdgesDeg, cells)) return Built{std::nullopt, problem};
  return Built{MoonAvoidanceTable(std::move(filters), std::move(agesDays), std::move(altBandEdgesDeg), std::move(cells)),
               std::nullopt};
}

bool MoonAvoidanceTable::covers(const std::string& filterName) const {
  return std::find(data_->filters.begin(), data_->filters.end(), filterName) != data_->filters.end();
}

double MoonAvoidanceTable::requiredDeg(double moonAgeDays, double moonAltDeg) const {
  const Data& d = *data_;
  // An altitude exactly on an edge belongs to the band above it: with edges 0 and 30, -5 gives
  // band 0, 0 gives band 1 and 30 gives band 2.
  std::size_t band = 0;
  while (band < d.altBandEdgesDeg.size() && d.altBandEdgesDeg[band] <= moonAltDeg) ++band;

  const std::size_t rows = d.agesDays.size();
  // The first row whose age is not below the one asked for. Where rows 0 and 1 have ages 0.5 and
  // 1.5, an age of 1.2 finds row 1 and compares rows 0 and 1, while 0.2 finds row 0 and compares
  // the last row with it.
  const std::size_t found =
      static_cast<std::size_t>(std::lower_bound(d.agesDays.begin(), d.agesDays.end(), moonAgeDays) - d.agesDays.begin());
  if (found < rows && d.agesDays[found] == moonAgeDays) return d.grid[found * d.bands + band];
  // Between two rows, or beyond either end: wrap across new Moon to the last and first rows.
  const std::size_t before = found == 0 ? rows - 1 : found - 1;
  const std::size_t after = found == rows ? 0 : found;
  return std::max(d.grid[before * d.bands + band], d.grid[after * d.bands + band]);
}

MoonAvoidanceProfile MoonAvoidanceProfile::forFilter(const std::string& filterName) const {
  if (!table || table->covers(filterName)) return *this;
  // Only the copy loses its table; this profile keeps its own.
  MoonAvoidanceProfile untabled = *this;
  untabled.table.reset();
  return untabled;
}

}  // namespace vesperline

std::size_t std::hash<vesperline::MoonAvoidanceTable>::operator()(const vesperline::MoonAvoidanceTable& t) const noexcept {
  return vesperline::hashFields(t.fields());
}

std::size_t std::hash<vesperline::MoonAvoidanceProfile>::operator()(
    const vesperline::MoonAvoidanceProfile& p) const noexcept {
  return vesperline::hashFields(p.fields());
}

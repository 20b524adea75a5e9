/*
 * Builds the archive query and turns the JSON array it answers with into element records. Each row
 * must give a name, a position, a mid-time in a convertible system, a period and a duration; the
 * first one that fails decides the reason under which the row is tallied. On the way, mid-times
 * are brought to BJD_TDB and transit depths from percent to millimagnitudes. The other columns are
 * optional and never cause a row to be left out.
 */
#include "transit/NasaExoplanetArchiveElements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "astronomy/Constants.h"
#include "astronomy/TimeScales.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::transit::nasaArchive {

namespace {

// Labels whose times are used unchanged. TT and TDB differ by less than two milliseconds, and a
// bare "BJD" is read as TDB.
constexpr std::array<std::string_view, 4> AS_BJD_TDB = {"BJD-TDB", "BJD-TT", "HJD-TDB", "BJD"};
// Labels whose times are read as UTC, a bare "HJD" among them. They get the shift from UTC to TT
// and no other correction.
constexpr std::array<std::string_view, 3> ON_UTC = {"BJD-UTC", "HJD-UTC", "HJD"};

bool isOneOf(std::string_view s, const auto& set) {
  for (std::string_view x : set) {
    if (x == s) return true;
  }
  return false;
}

}  // namespace

http::Request request(const std::string& baseUrl) {
  return http::Request::get(baseUrl + "/TAP/sync", {{"query", QUERY}, {"format", "json"}});
}

std::optional<double> errorBar(std::optional<double> a, std::optional<double> b) {
  if (!a && !b) return std::nullopt;
  // The larger magnitude of the two bars, whatever their signs: 0.0003 and -0.0005 give 0.0005. A
  // missing bar counts as 0 beside a present one.
  return std::max(std::fabs(a.value_or(0.0)), std::fabs(b.value_or(0.0)));
}

std::optional<double> percentToMmag(std::optional<double> d) {
  // At 100 percent the logarithm below would be infinite, and beyond that undefined. Inside the
  // range, a depth of 1 percent gives about 10.9 mmag.
  if (!d || *d <= 0.0 || *d >= 100.0) return std::nullopt;
  const double mmag = -2500.0 * std::log10(1.0 - *d / 100.0);
  // A depth too small to move 1 - d/100 off 1.0 comes out as 0 (or -0): no depth, since a
  // record's depth is always above zero.
  if (!(mmag > 0.0)) return std::nullopt;
  return mmag;
}

std::optional<double> positionEpochOf(const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  if (text::toUpperCase(*link).find("TICV8") == std::string::npos) return std::nullopt;
  return TIC_V8_POSITION_EPOCH_YEAR;
}

std::optional<double> toBjdTdb(double m, std::string_view label) {
  const std::string upper = text::toUpperCase(label);
  if (isOneOf(upper, AS_BJD_TDB)) return m;
  if (isOneOf(upper, ON_UTC)) {
    // The offset depends on the date through leap seconds, so the Julian date is first turned into
    // Unix seconds. The offset comes back in seconds and is added in days: 69.184 s is about
    // 0.0008 day.
    const double u = (m - UNIX_EPOCH_JD) * text::SECONDS_PER_DAY;
    return m + TimeScales::ttMinusUtcSec(u) / text::SECONDS_PER_DAY;
  }
  return std::nullopt;
}

ParsedElements parse(std::string_view body) {
  const json::Value root = json::parse(body, {.lenient = true});
  if (!root.isArray()) throw std::invalid_argument("the NASA Exoplanet Archive response is not a JSON array of planets");
  ParsedElements out;
  SkipTally tally;
  for (const json::Value& row : root.items()) {
    if (!row.isObject()) {
      tally.skip("not an object");
      continue;
    }
    PlanetElements e;
    const auto name = text(row, "pl_name");
    if (!name) {
      tally.skip("no name");
      continue;
    }
    e.planetName = *name;
    const auto ra = num(row, "ra");
    const auto dec = num(row, "dec");
    // Right ascension is already in degrees here, with 360 itself excluded. A NaN fails these
    // comparisons and is refused.
    if (!ra || !(*ra >= 0.0 && *ra < 360.0) || !dec || !(*dec >= -90.0 && *dec <= 90.0)) {
      tally.skip("no host position");
      continue;
    }
    e.raDeg = *ra;
    e.decDeg = *dec;
    const auto mid = num(row, "pl_tranmid");
    if (!mid) {
      tally.skip("no T0");
      continue;
    }
    const auto label = text(row, "pl_tranmid_systemref");
    const auto t0 = label ? toBjdTdb(*mid, *label) : std::nullopt;
    if (!t0) {
      tally.skip("mid-time system not convertible (" + label.value_or("none stated") + ")");
      continue;
    }
    e.t0BjdTdb = *t0;
    const auto period = num(row, "pl_orbper");
    if (!period || !(*period > 0.0)) {
      tally.skip("no period");
      continue;
    }
    e.periodDays = *period;
    const auto duration = num(row, "pl_trandur");
    if (!duration || !(*duration > 0.0)) {
      tally.skip("no duration");
      continue;
    }
    e.durationHours = *duration;
    e.hostName = text(row, "hostname");
    e.hostVMag = num(row, "sy_vmag");
    e.t0UncDays = errorBar(num(row, "pl_tranmiderr1"), num(row, "pl_tranmiderr2"));
    e.periodUncDays = errorBar(num(row, "pl_orbpererr1"), num(row, "pl_orbpererr2"));
    e.depthMmag = usableDepthMmag(percentToMmag(num(row, "pl_trandep")));
    // The label stays as published although t0BjdTdb is already converted; shifting that time
    // again by this label would count the offset twice.
    e.publishedTimeSystem = label;
    const auto pmRa = num(row, "sy_pmra");
    const auto pmDec = num(row, "sy_pmdec");
    // Proper motion is stored as a pair or not at all, so a record never holds one component
    // alone.
    if (pmRa && pmDec) {
      e.pmRaMasYr = pmRa;
      e.pmDecMasYr = pmDec;
    }
    e.positionEpochYear = positionEpochOf(text(row, "ra_reflink"));
    out.planets.push_back(std::move(e));
  }
  out.skipped = tally.result();
  return out;
}

}  // namespace vesperline::transit::nasaArchive

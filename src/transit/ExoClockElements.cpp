/*
 * Reads a JSON object of planets into element records, one member at a time. A member without a
 * usable name, position, mid-time, period or duration is tallied with a reason and left out; the
 * checks run in a fixed order, so one with several gaps counts under the first. The remaining
 * fields are optional and stay empty when absent. Positions arrive as sexagesimal text and pass
 * through the range-checked parsers before they are stored in degrees.
 */
#include "transit/ExoClockElements.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>


namespace vesperline::transit::exoClock {

std::optional<double> parseSexagesimal(std::string_view raw) {
  const auto t = trimmedOrNull(raw);
  if (!t) return std::nullopt;
  std::string_view s = *t;
  // The sign is read from the text, not from the first number, because a leading zero field would
  // lose it: "-00:30:00" must give -0.5.
  const bool negative = s.front() == '-';
  while (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    // The loop runs one step past the end so that the last field is closed too. Empty fields are
    // dropped, not read as zero: "12::30" has two fields and gives 12 + 30/60 = 12.5.
    if (i == s.size() || s[i] == ':' || s[i] == ' ') {
      if (i > start) fields.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (fields.empty() || fields.size() > 3) return std::nullopt;
  double value = 0;
  const double scale[] = {1.0, 60.0, 3600.0};
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const auto field = parseDecimal(fields[k]);
    if (!field) return std::nullopt;
    value += *field / scale[k];
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> parseRaHours(std::string_view text) {
  const auto h = parseSexagesimal(text);
  if (!h || *h < 0.0 || *h >= 24.0) return std::nullopt;
  return h;
}

std::optional<double> parseDecDegrees(std::string_view text) {
  const auto d = parseSexagesimal(text);
  if (!d || *d < -90.0 || *d > 90.0) return std::nullopt;
  return d;
}

std::optional<double> driftMinOf(std::optional<double> c, std::optional<double> n) {
  if (!c) return std::nullopt;
  if (n && *n == 0.0) return std::nullopt;
  // A drift of zero needs a known, positive count behind it, while any other value stands without
  // one: c = 2.5 with no n gives 2.5, c = 0 with no n gives none.
  if (*c == 0.0) return n && *n > 0.0 ? std::optional<double>(0.0) : std::nullopt;
  return c;
}

namespace {

std::optional<double> absOf(std::optional<double> v) {
  if (!v) return std::nullopt;
  return std::fabs(*v);
}

// Only presence is tested, so an a of 0 still wins over b.
std::optional<double> firstOf(std::optional<double> a, std::optional<double> b) { return a ? a : b; }

}  // namespace

ParsedElements parse(std::string_view body) {
  const json::Value root = json::parse(body, {.lenient = true});
  if (!root.isObject()) throw std::invalid_argument("the ExoClock response is not a JSON object of planets");
  ParsedElements out;
  SkipTally tally;
  for (const auto& [memberName, p] : root.members()) {
    if (!p.isObject()) {
      tally.skip("not an object");
      continue;
    }
    PlanetElements e;
    if (auto name = text(p, "name")) {
      e.planetName = *name;
    } else {
      auto trimmed = trimmedOrNull(memberName);
      if (!trimmed) {
        tally.skip("no name");
        continue;
      }
      e.planetName = *trimmed;
    }
    const auto format = text(p, "ephem_mid_time_format");
    const auto raText = text(p, "ra_j2000");
    const auto decText = text(p, "dec_j2000");
    const auto raHours = raText ? parseRaHours(*raText) : std::nullopt;
    const auto dec = decText ? parseDecDegrees(*decText) : std::nullopt;
    if (!raHours || !dec) {
      tally.skip("no host position");
      continue;
    }
    // One hour of right ascension is 15 degrees: 6.5 h is stored as 97.5.
    e.raDeg = *raHours * 15.0;
    e.decDeg = *dec;
    if (auto t0 = num(p, "t0_bjd_tdb")) {
      e.t0BjdTdb = *t0;
    } else if (auto mid = num(p, "ephem_mid_time")) {
      // The format applies only to this fallback field, and turns the member away only when it is
      // present and names another system.
      if (format && *format != "BJD_TDB") {
        tally.skip("mid-time not BJD_TDB (" + *format + ")");
        continue;
      }
      e.t0BjdTdb = *mid;
    } else {
      tally.skip("no T0");
      continue;
    }
    const auto period = firstOf(num(p, "period_days"), num(p, "ephem_period"));
    // Written as a negated comparison so that a NaN is refused as well. A period_days of 0 does
    // not fall back to ephem_period; the member is skipped.
    if (!period || !(*period > 0.0)) {
      tally.skip("no period");
      continue;
    }
    e.periodDays = *period;
    const auto duration = num(p, "duration_hours");
    if (!duration || !(*duration > 0.0)) {
      tally.skip("no duration");
      continue;
    }
    e.durationHours = *duration;
    e.hostName = text(p, "star");
    e.hostVMag = num(p, "v_mag");
    e.t0UncDays = absOf(firstOf(num(p, "t0_unc"), num(p, "ephem_mid_time_e1")));
    e.periodUncDays = absOf(firstOf(num(p, "period_unc"), num(p, "ephem_period_e1")));
    e.depthMmag = usableDepthMmag(num(p, "depth_r_mmag"));
    e.exoClockPriority = text(p, "priority");
    e.publishedTimeSystem = "BJD_TDB";
    e.positionEpochYear = POSITION_EPOCH_YEAR;
    e.driftMin = driftMinOf(num(p, "current_oc_min"), num(p, "total_observations"));
    out.planets.push_back(std::move(e));
  }
  out.skipped = tally.result();
  return out;
}

}  // namespace vesperline::transit::exoClock

// Feeds arbitrary bytes to both catalogue parsers: only a JSON syntax error or the
// parser's own wrong-root message may escape, and every record it accepts keeps the
// guarantees the prediction relies on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "support/json/Json.h"
#include "transit/ExoClockElements.h"
#include "transit/NasaExoplanetArchiveElements.h"

namespace vt = vesperline::transit;

namespace {

// An absent value passes; a present NaN or infinity does not.
bool finiteOrAbsent(const std::optional<double>& v) { return !v || std::isfinite(*v); }

void check(const vt::ParsedElements& parsed) {
  for (const auto& e : parsed.planets) {
    // Right ascension is half-open: 0 passes, 360 traps; declination includes both poles. The
    // isfinite tests matter beside the one-sided bounds, since infinity is also > 0. Uncertainties
    // may be 0, while period, duration and depth must be above it. Proper motion has both
    // components or neither.
    const bool ok = !e.planetName.empty() && std::isfinite(e.raDeg) && e.raDeg >= 0 && e.raDeg < 360 &&
                    std::isfinite(e.decDeg) && e.decDeg >= -90 && e.decDeg <= 90 && std::isfinite(e.t0BjdTdb) &&
                    std::isfinite(e.periodDays) && e.periodDays > 0 && std::isfinite(e.durationHours) &&
                    e.durationHours > 0 && finiteOrAbsent(e.hostVMag) && finiteOrAbsent(e.t0UncDays) &&
                    (!e.t0UncDays || *e.t0UncDays >= 0) && finiteOrAbsent(e.periodUncDays) &&
                    (!e.periodUncDays || *e.periodUncDays >= 0) && finiteOrAbsent(e.depthMmag) &&
                    (!e.depthMmag || *e.depthMmag > 0) && finiteOrAbsent(e.pmRaMasYr) && finiteOrAbsent(e.pmDecMasYr) &&
                    e.pmRaMasYr.has_value() == e.pmDecMasYr.has_value() && finiteOrAbsent(e.positionEpochYear) &&
                    finiteOrAbsent(e.driftMin);
    if (!ok) __builtin_trap();
  }
  // A reason is listed only once something was skipped for it, so a count of 0 traps.
  for (const auto& [reason, n] : parsed.skipped.counts) {
    if (reason.empty() || n < 1) __builtin_trap();
  }
}

// Any other exception type leaves the harness uncaught and counts as a crash. A broken guarantee
// in check traps instead of throwing, so these handlers cannot swallow it.
template <class Parse>
void run(Parse parse, std::string_view text, const char* wrongRoot) {
  try {
    check(parse(text));
  } catch (const vesperline::json::ParseError&) {
  } catch (const std::invalid_argument& e) {
    // Compared in full: rewording a parser's message means changing the literal passed below too.
    if (std::strcmp(e.what(), wrongRoot) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  run(&vt::exoClock::parse, text, "the ExoClock response is not a JSON object of planets");
  run(&vt::nasaArchive::parse, text, "the NASA Exoplanet Archive response is not a JSON array of planets");
  return 0;
}

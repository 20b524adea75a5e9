/*
 * Joins the ExoClock and archive sections of the cache into one list with a single entry per
 * planet key. Each archive planet first looks for an ExoClock twin, by key and then by period and
 * position. ExoClock planets are then entered with gaps filled from their twins, archive planets
 * without a twin follow, and the result is sorted by key. The pairing has to be complete before
 * the first entry is made, because it decides both what is filled and what is left out.
 */
#include "transit/TransitElementsMerge.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "astronomy/Constants.h"
#include "astronomy/MosaicGeometry.h"
#include "support/text/UnicodeText.h"

namespace vesperline::transit {

double separationArcsec(double ra1Deg, double dec1Deg, double ra2Deg, double dec2Deg) {
  return haversineSeparationDeg(ra1Deg, dec1Deg, ra2Deg, dec2Deg) * ARCSEC_PER_DEG;
}

bool sameStarAndPeriod(const PlanetElements& a, const PlanetElements& b) {
  // A missing uncertainty counts as 0; the lower clamp below still leaves a usable tolerance when
  // both are missing.
  const double sa = a.periodUncDays.value_or(0.0);
  const double sb = b.periodUncDays.value_or(0.0);
  const double pMin = std::min(a.periodDays, b.periodDays);
  double tolerance = 3.0 * std::sqrt(sa * sa + sb * sb);
  // For periods of 3 and 3.0002 days with uncertainties of 0.00001 each, three sigma is about
  // 0.00004 day; the lower clamp raises it to 0.0003, so the periods agree.
  if (tolerance > 0.01 * pMin) tolerance = 0.01 * pMin;
  if (tolerance < 0.0001 * pMin) tolerance = 0.0001 * pMin;
  if (std::fabs(a.periodDays - b.periodDays) > tolerance) return false;
  return separationArcsec(a.raDeg, a.decDeg, b.raDeg, b.decDeg) <= 10.0;
}

namespace {

const std::vector<PlanetElements>& planetsOf(const TransitElementsSection* s) {
  // Static, so that the reference returned for a missing section outlives the call.
  static const std::vector<PlanetElements> none;
  return s ? s->planets : none;
}

// `e` with its gaps filled from its twin `t`.
PlanetElements filled(const PlanetElements& e, const PlanetElements* t) {
  if (t == nullptr) return e;
  PlanetElements out = e;
  if (!out.hostName) out.hostName = t->hostName;
  if (!out.hostVMag) out.hostVMag = t->hostVMag;
  if (!out.depthMmag) out.depthMmag = t->depthMmag;
  // Proper motion is taken only as a pair and only when both parts are missing here, so the two
  // components never come from different records.
  if (!e.pmRaMasYr && !e.pmDecMasYr && t->pmRaMasYr && t->pmDecMasYr) {
    out.pmRaMasYr = t->pmRaMasYr;
    out.pmDecMasYr = t->pmDecMasYr;
  }
  return out;
}

}  // namespace

std::vector<SourcedElements> merged(const TransitElementsFile& document) {
  const TransitElementsSection* exo = document.section(EXO_CLOCK_SOURCE);
  const TransitElementsSection* nasa = document.section(NASA_ARCHIVE_SOURCE);
  const auto& exoPlanets = planetsOf(exo);
  const auto& nasaPlanets = planetsOf(nasa);

  // Entries are indices into their section: two equal records are two entries.
  std::vector<std::string> exoKeys;
  exoKeys.reserve(exoPlanets.size());
  std::map<std::string, std::size_t> keyIndex;
  for (std::size_t i = 0; i < exoPlanets.size(); ++i) {
    exoKeys.push_back(exoPlanets[i].key());
    // emplace leaves an existing key alone, so the first of several ExoClock planets with one key
    // is the one found.
    keyIndex.emplace(exoKeys.back(), i);
  }

  std::vector<std::optional<std::size_t>> twinOf(exoPlanets.size());
  std::vector<bool> matched(nasaPlanets.size(), false);
  std::vector<std::string> nasaKeys;
  nasaKeys.reserve(nasaPlanets.size());
  for (std::size_t n = 0; n < nasaPlanets.size(); ++n) {
    nasaKeys.push_back(nasaPlanets[n].key());
    std::optional<std::size_t> candidate;
    // An equal key settles the match without a look at period or position; the search over all
    // ExoClock planets runs only when the key is unknown.
    if (auto it = keyIndex.find(nasaKeys.back()); it != keyIndex.end()) {
      candidate = it->second;
    } else {
      for (std::size_t e = 0; e < exoPlanets.size(); ++e) {
        if (sameStarAndPeriod(exoPlanets[e], nasaPlanets[n])) {
          candidate = e;
          break;
        }
      }
    }
    if (!candidate) continue;
    matched[n] = true;
    // Only the first archive planet matched to an ExoClock planet fills its gaps. Later ones are
    // still marked as matched, so they do not appear as entries of their own.
    if (!twinOf[*candidate]) twinOf[*candidate] = n;
  }

  // The first entry of a key stays.
  std::set<std::string> entered;
  std::vector<std::pair<std::string, SourcedElements>> out;
  const auto enter = [&](const std::string& key, SourcedElements entry) {
    if (entered.insert(key).second) out.emplace_back(key, std::move(entry));
  };
  for (std::size_t e = 0; e < exoPlanets.size(); ++e) {
    const PlanetElements* twin = twinOf[e] ? &nasaPlanets[*twinOf[e]] : nullptr;
    // `exo` is not null here: without the section the planet list is empty and the loop does not
    // run. The same holds for `nasa` below.
    enter(exoKeys[e], SourcedElements{filled(exoPlanets[e], twin), exo->source, exo->fetchedAtUtc});
  }
  for (std::size_t n = 0; n < nasaPlanets.size(); ++n) {
    if (matched[n]) continue;
    enter(nasaKeys[n], SourcedElements{nasaPlanets[n], nasa->source, nasa->fetchedAtUtc});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return text::compareUtf16(a.first, b.first) < 0; });
  std::vector<SourcedElements> result;
  result.reserve(out.size());
  for (auto& [k, entry] : out) result.push_back(std::move(entry));
  return result;
}

}  // namespace vesperline::transit

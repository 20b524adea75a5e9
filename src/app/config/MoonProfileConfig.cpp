/*
 * Ties the members of Moon profiles and their tables to JSON keys, with one shared codec per type
 * that also serves operator==. A new member has to be registered here, or the codec can neither
 * store nor compare it.
 */
#include "app/config/MoonProfileConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<MoonTableConfig>& MoonTableConfig::codec() {
  // Built on the first call, which C++ makes thread-safe, and kept until the program ends, so the
  // returned reference stays valid.
  static const RecordCodec<MoonTableConfig> c = [] {
    using T = MoonTableConfig;
    RecordCodec<T> r("MoonTableConfig");
    // Optional members let tableOf tell an absent list from an empty one.
    r.optional("siteKey", &T::siteKey, Rule::PRESENT_ONLY)
        .optional("filters", &T::filters, Rule::PRESENT_ONLY)
        .optional("kind", &T::kind, Rule::PRESENT_ONLY)
        .optional("efficiencyThreshold", &T::efficiencyThreshold, Rule::PRESENT_ONLY)
        .optional("targetAltitudeDeg", &T::targetAltitudeDeg, Rule::PRESENT_ONLY)
        .optional("nights", &T::nights, Rule::PRESENT_ONLY)
        .optional("builtAtUtc", &T::builtAtUtc, Rule::PRESENT_ONLY)
        .optional("agesDays", &T::agesDays, Rule::PRESENT_ONLY)
        .optional("moonAltBandEdgesDeg", &T::moonAltBandEdgesDeg, Rule::PRESENT_ONLY)
        .optional("cells", &T::cells, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<MoonProfileConfig>& MoonProfileConfig::codec() {
  static const RecordCodec<MoonProfileConfig> c = [] {
    using P = MoonProfileConfig;
    RecordCodec<P> r("MoonProfileConfig");
    // A profile must give these three. The others fall back to their member initialisers, so one
    // without `maxAltDeg` reads as 5.
    r.required("name", &P::name)
        .required("separationDeg", &P::separationDeg)
        .required("widthDays", &P::widthDays)
        .withDefault("relaxScale", &P::relaxScale)
        .withDefault("minAltDeg", &P::minAltDeg)
        .withDefault("maxAltDeg", &P::maxAltDeg)
        .withDefault("defaultFilters", &P::defaultFilters)
        .withDefault("tables", &P::tables, Rule::PRESENT_ONLY)
        .optional("efficiencyThresholdPct", &P::efficiencyThresholdPct, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

}  // namespace vesperline

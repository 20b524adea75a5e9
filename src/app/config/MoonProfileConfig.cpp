#include "app/config/MoonProfileConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<MoonTableConfig>& MoonTableConfig::codec() {
  static const RecordCodec<MoonTableConfig> c = [] {
    using T = MoonTableConfig;
    RecordCodec<T> r("MoonTableConfig");
    r.optional("siteKey", &T::siteKey, Rule::PresentOnly)
        .optional("filters", &T::filters, Rule::PresentOnly)
        .optional("kind", &T::kind, Rule::PresentOnly)
        .optional("efficiencyThreshold", &T::efficiencyThreshold, Rule::PresentOnly)
        .optional("targetAltitudeDeg", &T::targetAltitudeDeg, Rule::PresentOnly)
        .optional("nights", &T::nights, Rule::PresentOnly)
        .optional("builtAtUtc", &T::builtAtUtc, Rule::PresentOnly)
        .optional("agesDays", &T::agesDays, Rule::PresentOnly)
        .optional("moonAltBandEdgesDeg", &T::moonAltBandEdgesDeg, Rule::PresentOnly)
        .optional("cells", &T::cells, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<MoonProfileConfig>& MoonProfileConfig::codec() {
  static const RecordCodec<MoonProfileConfig> c = [] {
    using P = MoonProfileConfig;
    RecordCodec<P> r("MoonProfileConfig");
    r.required("name", &P::name)
        .required("separationDeg", &P::separationDeg)
        .required("widthDays", &P::widthDays)
        .withDefault("relaxScale", &P::relaxScale)
        .withDefault("minAltDeg", &P::minAltDeg)
        .withDefault("maxAltDeg", &P::maxAltDeg)
        .withDefault("defaultFilters", &P::defaultFilters)
        .withDefault("tables", &P::tables, Rule::PresentOnly)
        .optional("efficiencyThresholdPct", &P::efficiencyThresholdPct, Rule::PresentOnly);
    return r;
  }();
  return c;
}

}  // namespace vesperline

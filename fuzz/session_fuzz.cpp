// Feeds arbitrary bytes through the config reader into a small planning session (its
// site, first night, criteria, genetic settings and up to three targets of two filters),
// lays the session's time bins and simulates one night greedily. Out-of-range values (a
// longitude, a bin length, a population size) must end in one of the documented
// refusals, never in undefined behaviour, a crash or a run without end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/config/ConfigJson.h"
#include "app/config/SessionConfig.h"
#include "astronomy/NightCalculator.h"
#include "base/Saturate.h"
#include "model/ImagingSession.h"
#include "optimizer/GaSearch.h"
#include "optimizer/TimeBins.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PriorityGreedy.h"

namespace {

using namespace vesperline;

// The planning session a loader would make of the config, cut down to a few targets so
// that one input stays cheap.
std::shared_ptr<const ImagingSession> smallSession(const SessionConfig& config) {
  const auto nightDate = text::parseLocalDate(config.nightDate);
  if (!nightDate) return nullptr;
  ImagingSession::Fields f;
  f.nightDate = *nightDate;
  f.location = siteOf(Location{config.location.latitudeDeg, config.location.longitudeDeg, config.location.elevationMeters,
                               config.location.timezoneId});
  f.criteria.minAltitudeDeg = config.criteria.minAltitudeDeg;
  f.criteria.minMoonSeparationDeg = config.criteria.minMoonSeparationDeg;
  f.criteria.timeBinMinutes = config.criteria.timeBinMinutes;
  f.criteria.twilightType = config.criteria.twilightType;
  for (const TargetConfig& t : config.targets) {
    if (f.targets.size() == 3) break;
    if (!t.raDeg || !t.decDeg || !t.enabled) continue;
    std::vector<FilterPlan> plans;
    for (const FilterConfig& row : t.filters) {
      if (plans.size() == 2) break;
      plans.emplace_back(row.type, truncToInt32(row.integrationHours * 3600.0), row.exposureSeconds, row.gain,
                         row.offset, row.ditherFrequency, row.subframes, row.accepted);
    }
    const std::string name = t.name.value_or("target");
    f.targets.push_back(std::make_shared<const Target>(Target{
        .dso = DeepSkyObject{.catalog = "NGC", .id = 1, .name = name, .raDeg = *t.raDeg, .decDeg = *t.decDeg,
                             .type = "G"},
        .filters = std::move(plans),
        .displayName = name}));
  }
  f.twilightRanges = NightWindows::calendarNightWindows(f.nightDate, 1, f.location, f.criteria.twilightType);
  return std::make_shared<const ImagingSession>(std::move(f));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto config = config::readJson<SessionConfig>(text);
    // The genetic settings are checked before any work; a refused one is not searched.
    if (optimizer::findGaSettingProblem({.generations = config.gaGenerations,
                                         .populationSize = config.gaPopulationSize,
                                         .mutationProb = config.gaMutationProbability,
                                         .crossoverProb = config.gaCrossoverProbability})) {
      return 0;
    }
    const auto session = smallSession(config);
    if (!session) return 0;
    const optimizer::BinList bins = optimizer::precompute(*session);
    for (const auto& bin : *bins) {
      if (bin->nightIdx != 0) __builtin_trap();  // one night asked, one night laid
    }
    const auto ctx = optimizer::PlanGenerationContext::of(*session, bins);
    (void)optimizer::PriorityGreedyStrategy::simulate(ctx);
  } catch (const json::ParseError&) {
  } catch (const codec::DecodeError&) {
  } catch (const std::invalid_argument&) {
    // A refusal the model documents: a non-finite longitude, a bin shorter than a second,
    // a filter plan it cannot hold.
  }
  return 0;
}

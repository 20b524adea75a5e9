/*
 * Builds a repeatable planning input from its two arguments and fixed arithmetic, with no random
 * draw. The fields are filled first, then moved into a shared const session that is prepared
 * before the caller gets it.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "astronomy/NightCalculator.h"
#include "model/ImagingSession.h"

// A synthetic planning session: 7 nights at 48 N from 2023-11-14, 30 targets spread over
// the sky, 4 filters each (300 s frames), 5-minute bins.
namespace vesperline::bench {

inline std::shared_ptr<const ImagingSession> syntheticSession(int nights = 7, int targets = 30) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2023, 11, 14};
  f.location = Location{48.0, 11.0, 500.0, std::string("Europe/Berlin")};
  f.criteria.timeBinMinutes = 5;
  f.twilightRanges =
      NightWindows::calendarNightWindows(f.nightDate, nights, f.location, TwilightType::ASTRONOMICAL);
  const char* filters[] = {"L", "R", "G", "B"};
  for (int i = 0; i < targets; ++i) {
    std::string name = "T";
    name += std::to_string(i);
    std::vector<FilterPlan> plans;
    // The last argument cycles through 0, 4 and 8 with the target index, in step with the minimum
    // imaging times of 20, 30 and 40 minutes below.
    for (const char* filter : filters) plans.emplace_back(FilterType(filter), 4 * 3600, 300, 100, 10, 1, 48, i % 3 * 4);
    // Declinations stay within -10 to 69 degrees: target 3 gets -10 + 111 % 80 = 21. Right
    // ascension reaches 348 at 30 targets and is not wrapped beyond that.
    f.targets.push_back(std::make_shared<const Target>(Target{
        .dso = DeepSkyObject{.catalog = "NGC", .id = 100 + i, .name = name,
                             .raDeg = 12.0 * i, .decDeg = -10.0 + (i * 37) % 80, .type = "G"},
        .filters = std::move(plans),
        .displayName = name,
        .minimumImagingTimeMinutes = 20 + 10 * (i % 3)}));
  }
  auto s = std::make_shared<const ImagingSession>(std::move(f));
  s->prepare();
  return s;
}

}  // namespace vesperline::bench

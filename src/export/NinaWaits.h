#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/NinaSequenceModel.h"
#include "model/Site.h"
#include "support/json/Json.h"
#include "support/time/Zone.h"

// How the plan file holds NINA until an instant. NINA's Wait for Time works its span out
// once, when it starts: the item's clock time on the day NINA's rollover gives it, less the
// computer's clock reading, both as wall-clock readings; then it counts that many real
// seconds. The rollover is the night's sunrise as a time of day: while the clock reads
// before it, an item time at or after it is yesterday's; while it reads at or after it, an
// item time before it is tomorrow's. So a wait that NINA starts before the clocks change,
// for a time after the change, ends an hour off (late when they go forward, early when
// they go back); every other wait ends at its time.
namespace vesperline::exporter {

// The instant from which NINA reads the clock times of the night around `nightInstant` (an
// instant of its darkness) as that night's: the night's date at the time of day of the
// sunrise that ends it, in the site's zone. Started before it, NINA takes every evening
// time for the evening before, and such a wait ends at once.
std::int64_t ninaRolloverEpochSec(std::int64_t nightInstant, const Location& location);

// The items that hold NINA until `epochSec`, under `parentId`, when NINA may reach them
// as early as `reachableFromEpochSec`: one Wait for Time, unless the site's clocks change
// after that moment and at or before the instant. Then the wait goes in three steps, so
// that NINA works the last span out after the change: a Wait for Time for a minute before
// the change (its first pass, when the clocks go back), a Wait for Time Span that runs past
// the change (a minute more, less when the instant lies within a minute of it: it then
// ends at the instant), and the Wait for Time of the instant. Reached after the change,
// NINA loses at most that span, and only when it reaches the items within it of the
// instant. An instant in the second pass of a repeated hour keeps the one Wait for Time:
// the three steps would meet it only when NINA starts them before the change, and delay it
// when NINA is started inside the repeated hour, while the one wait meets it on its first
// pass (the run's diagnostics name it, see repeatedHourNote).
std::vector<json::Value> waitUntil(IdAllocator& ids, const std::string& parentId, std::int64_t epochSec,
                                   std::int64_t reachableFromEpochSec, const Zone& zone);

// The first instant at which the site's clock shows what it shows at `epochSec`: the
// instant itself, or for one in the second pass of a repeated hour, its first pass. NINA
// meets a clock time of the plan then, and leaves waitUntil's items then when it reached
// them before.
std::int64_t firstPassEpochSec(std::int64_t epochSec, const Zone& zone);

}  // namespace vesperline::exporter

#pragma once

#include <cstdint>
#include <optional>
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

// The first step of a wait in steps ends this long before the change, on the clock's first
// pass over that minute, and its span runs at most this long past it: NINA never ends a
// wait early, so the span always starts before the change and ends after it, and a minute
// is well above the few seconds NINA takes between items.
inline constexpr std::int64_t CLOCK_STEP_SEC = 60;

// When NINA reaches the items of a wait, for NINA started as the plan says (after that
// morning's sunrise, before the first container): as early as it can (a container before
// them may end before its planned end) and as the file runs (when the item before them ends
// as NINA runs it).
struct NinaReach {
  std::int64_t earliestEpochSec = 0;
  std::int64_t plannedEpochSec = 0;
};

// The items that hold NINA until `epochSec`, under `parentId`, when NINA reaches them as
// `reach` says: one Wait for Time, unless the site's clocks change after the earliest reach
// and at or before the instant. Then the wait goes in three steps, so that NINA works the
// last span out after the change: a Wait for Time for a minute before the change (its first
// pass, when the clocks go back), a Wait for Time Span that runs past the change (a minute
// more, less when the instant lies within a minute of it: it then ends at the instant), and
// the Wait for Time of the instant. Reached after the change, NINA loses at most that span,
// and only when it reaches the items within it of the instant. Where the clocks go back,
// the steps stand, for an instant in the repeated hour's second pass too, when NINA reaches
// them before the change as the file runs; reached after it as the file runs (after a run
// that ends in the second pass or later), the wait is one Wait for Time, which NINA then
// works out on the new clock, while the steps would hold it until the first step's minute
// came round again, or for their span. NINA started inside the second pass, before steps
// for an instant of that pass, is held so (see repeatedHourNote).
std::vector<json::Value> waitUntil(IdAllocator& ids, const std::string& parentId, std::int64_t epochSec,
                                   const NinaReach& reach, const Zone& zone);

// The first two steps across the change at `changeEpochSec`: a Wait for Time a minute
// before it and a Wait for Time Span that runs `pastSec` (1 to a minute) past it.
std::vector<json::Value> stepsAcross(IdAllocator& ids, const std::string& parentId, std::int64_t changeEpochSec,
                                     std::int64_t pastSec, const Zone& zone);

// The first instant at which the site's clock shows what it shows at `epochSec`: the
// instant itself, or for one in the second pass of a repeated hour, its first pass. NINA
// meets a clock time of the plan then, when it reads it before the change.
std::int64_t firstPassEpochSec(std::int64_t epochSec, const Zone& zone);

// A change in (after, upTo] at which the clocks go back: its first second and how long
// the clock's readings repeat (3600 s, 1800 s for a half-hour change).
struct ClocksGoBack {
  std::int64_t changeEpochSec = 0;
  std::int64_t repeatedSec = 0;
};
std::optional<ClocksGoBack> clocksGoBackIn(std::int64_t after, std::int64_t upTo, const Zone& zone);

// NINA checks a Time condition before each item: it holds while the clock's reading plus
// the item's length is not past the condition's clock time; and its watchdog ends the
// container once the clock shows that time. Before the clocks go back the clock reads the
// repeated span on, so NINA, taking items of `itemSeconds` back to back from `fromEpochSec`
// under the condition of `timeEpochSec`, refuses one that would end by that instant but
// later than the instant the repeated span before it (the watchdog meets a time of the
// second pass there, on its first pass). The instant NINA so stops: `fromEpochSec` when it
// refuses the first item, else that earlier instant, by which the items it takes end. None
// when NINA meets the condition at its time (so on every night whose clocks do not go back
// between the two instants).
std::optional<std::int64_t> timeMetEarly(std::int64_t timeEpochSec, std::int64_t fromEpochSec,
                                         std::int64_t itemSeconds, const Zone& zone);

}  // namespace vesperline::exporter

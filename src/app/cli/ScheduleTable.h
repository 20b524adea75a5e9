#pragma once

#include <string>

#include "model/ImagingSession.h"
#include "model/Schedule.h"

namespace vesperline::cli {

// The schedule as the one-config mode prints it: a fixed-width table of its slots (free
// slews left out) between rules of 95 characters, a title with the night and the score,
// and a totals line of scheduled against desired time. Every line ends with "\n".
// Throws std::logic_error for an imaging slot without a block.
std::string scheduleTable(const Schedule& schedule, const ImagingSession& session);

// The name of a slot type as the table shows it ("MERIDIAN_FLIP").
const char* slotTypeName(SlotType type);

}  // namespace vesperline::cli

/*
 * Lays out a finished schedule as one block of plain text for a terminal. scheduleTable makes two
 * passes over the slots: the first adds up the time for the totals line, the second prints one row
 * for each slot that isn't a free slew. Header and slot rows both go through row and cell, which
 * pad by characters so that non-ASCII text still lines up. Nothing is written to a stream here:
 * the caller gets the whole string, or an exception and no partial table.
 */
#include "app/cli/ScheduleTable.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "app/commandkit/CommandLog.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"

namespace vesperline::cli {

namespace {

constexpr std::size_t RULE_WIDTH = 95;

// Widths count characters, not bytes ("Alt°" is four wide).
using text::characterCount;

// Steps through whole code points, so the cut never lands inside a multi-byte UTF-8 sequence. A
// text shorter than `count` comes back unchanged.
std::string firstCharacters(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) text::nextCodePoint(s, i);
  return std::string(s.substr(0, i));
}

// Left-aligned in at least `width` characters; a longer text is kept whole.
std::string cell(std::string_view s, std::size_t width) {
  std::string out(s);
  const std::size_t n = characterCount(s);
  // The guard matters because the subtraction is unsigned: a text longer than `width` would
  // otherwise wrap round to a huge padding count.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string row(std::initializer_list<std::pair<std::string, std::size_t>> cells) {
  std::string line;
  for (const auto& [text, width] : cells) {
    // Cells are joined by one blank on top of their own padding, so a column of width 6 takes
    // seven places before the next one starts.
    if (!line.empty()) line += ' ';
    line += cell(text, width);
  }
  return line + "\n";
}

std::string scoreText(const Schedule& schedule) {
  const auto& objectives = schedule.fitnessObjectives;
  // Two or more objectives print the first two by position, so their order in the list matters.
  // With none, or just one, the single fitness score is shown instead.
  if (objectives && objectives->size() >= 2) {
    return "Utilization: " + text::formatFixed((*objectives)[0], 3) +
           " | Quality: " + text::formatFixed((*objectives)[1], 3);
  }
  return "Fitness: " + text::formatFixed(schedule.fitnessScore, 3);
}

std::string slotRow(const ScheduleSlot& slot) {
  // A slot that isn't imaging shows its type name in the filter column and 0 as its exposure.
  std::string filter = slotTypeName(slot.type);
  std::int32_t exposure = 0;
  if (slot.isImaging()) {
    // Checked before the block is dereferenced below; an imaging slot can't be printed without its
    // filter and exposure.
    if (!slot.block) throw std::logic_error("an imaging slot without an imaging block");
    filter = slot.block->filterPlan.filter.name();
    exposure = slot.block->filterPlan.exposureSeconds;
  }
  const std::string name = slot.target ? slot.target->dso.displayName() : std::string();
  // Names are cut to 23 characters in a column of 24, so even a cut name keeps a blank of padding.
  return row({{firstCharacters(name, 23), 24},
              {filter, 6},
              {std::to_string(slot.numSubframes), 5},
              {std::to_string(exposure), 6},
              {commandkit::timeFmt(slot.startEpochSec), 16},
              {text::formatFixed(slot.durationSeconds / 60.0, 1), 7},
              {text::formatFixed(slot.altitudeDeg, 1), 7},
              {text::formatFixed(slot.airmass, 2), 5},
              {slot.seeingForecast ? std::to_string(*slot.seeingForecast) : std::string("-"), 5}});
}

std::string hoursMinutes(std::int64_t seconds) {
  // The remainder is taken first and then divided into minutes, and leftover seconds are dropped:
  // 5430 gives "1h 30m", and 5459 gives the same.
  return std::to_string(seconds / text::SECONDS_PER_HOUR) + "h " + std::to_string(seconds % text::SECONDS_PER_HOUR / 60) + "m";
}

}  // namespace

const char* slotTypeName(SlotType type) {
  switch (type) {
    case SlotType::IMAGING: return "IMAGING";
    case SlotType::SLEW: return "SLEW";
    case SlotType::MERIDIAN_FLIP: return "MERIDIAN_FLIP";
    case SlotType::DITHER: return "DITHER";
    case SlotType::AUTOFOCUS: return "AUTOFOCUS";
    case SlotType::RESERVED: return "RESERVED";
    case SlotType::RECENTER: return "RECENTER";
  }
  // Reached just for a value outside the enumerators, since each case above returns.
  return "IMAGING";
}

std::string scheduleTable(const Schedule& schedule, const ImagingSession& session) {
  // Sums in 64 bits: a week of nights' desired seconds can pass the 32-bit range.
  std::int64_t desired = 0;
  for (const BlockRef& block : session.imagingBlocks()) desired += block->filterPlan.desiredIntegrationSeconds;
  std::int64_t scheduled = 0;
  // Counts every slot, including the free slews that the rows below leave out, so the total can
  // exceed the sum of the printed durations.
  for (const ScheduleSlot& slot : schedule.slots) scheduled += slot.durationSeconds;
  // The divisor is at least 1, which avoids dividing by zero when no block desires any time. The
  // cast truncates: 5000 of 7200 seconds is 69.4 and prints as 69%.
  const auto percent =
      static_cast<std::int64_t>(static_cast<double>(scheduled) * 100.0 / static_cast<double>(std::max<std::int64_t>(desired, 1)));

  const std::string equals(RULE_WIDTH, '=');
  const std::string dashes(RULE_WIDTH, '-');
  std::string out = "\n" + equals + "\n";
  out += "  OPTIMIZED ASTROPHOTOGRAPHY SCHEDULE   Night: " + session.nightDate().text() + "   " + scoreText(schedule) +
         "\n";
  out += equals + "\n";
  out += row({{"Target", 24},
              {"Filter", 6},
              {"Subs", 5},
              {"Exp(s)", 6},
              {"Start (UTC)", 16},
              {"Dur(m)", 7},
              {"Alt\u00b0", 5},
              {"AM", 5},
              {"See", 5}});
  out += dashes + "\n";
  for (const ScheduleSlot& slot : schedule.slots) {
    if (slot.isFreeSlew()) continue;
    out += slotRow(slot);
  }
  out += dashes + "\n";
  out += "Total scheduled: " + hoursMinutes(scheduled) + " / " + hoursMinutes(desired) + " desired  (" +
         std::to_string(percent) + "%)\n";
  out += "\n";
  return out;
}

}  // namespace vesperline::cli

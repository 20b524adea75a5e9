// Feeds arbitrary bytes to the progress-snapshot reader, then builds the remainder's
// pieces from what it accepts: combined rows, completed fractions and every reserved
// visit's cycle read. A refused text must be refused with a parse or decode error; an
// accepted one must never crash the remainder, whatever its numbers.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/pipeline/ProgressSnapshot.h"
#include "app/pipeline/ReplanSession.h"
#include "support/json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace vp = vesperline::pipeline;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vp::VesperlineProgressSnapshot snapshot;
  try {
    snapshot = vp::readProgressSnapshot(text);
  } catch (const vesperline::json::ParseError&) {
    return 0;
  } catch (const vesperline::codec::DecodeError&) {
    return 0;
  }
  static const vp::FilterRegistry registry = vp::filterRegistryOf({{"L"}, {"Ha"}, {"OIII"}});
  std::map<std::string, std::vector<vp::VesperlineTargetProgress>> byName;
  std::map<std::string, std::vector<vp::VesperlineTargetProgress>> byReservation;
  for (const auto& row : snapshot.Targets) {
    if (row.ReservationId) {
      byReservation[*row.ReservationId].push_back(row);
    } else {
      byName[vp::normalizeTargetName(row.Name)].push_back(row);
    }
  }
  for (const auto& [name, rows] : byName) {
    const auto merged = vp::combineProgressRows(rows);
    const auto f = vp::completedFractionOf(merged);
    if (f && (*f < 0.0 || *f > 1.0)) __builtin_trap();
    (void)vp::isFullyImaged(merged);
  }
  for (const auto& [id, rows] : byReservation) {
    const vp::CycleRead read = vp::readCycleRows(rows, registry);
    if (const auto* ok = std::get_if<vp::CycleRead::Read>(&read.value)) {
      if (ok->units.empty() || ok->phase < 0) __builtin_trap();
      for (const auto& u : ok->units) {
        if (u.subSeconds < 1 || u.count < 1 || u.completed < 0) __builtin_trap();
      }
    }
  }
  return 0;
}

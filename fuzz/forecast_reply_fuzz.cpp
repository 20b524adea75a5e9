// Feeds arbitrary bytes to the readers of both forecast services' replies and converts
// what they accept into slots: every failure must be one of the documented errors.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "forecast/AstrosphericProvider.h"
#include "forecast/LenientJson.h"
#include "forecast/SevenTimerProvider.h"

namespace vf = vesperline::forecast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto reply = vf::lenientJson::read<vf::AstrosphericResponse>(text);
    for (const auto& slot : vf::toForecastSlots(reply)) {
      if (slot.transparency < 1 || slot.transparency > 8 || slot.seeing < 1 || slot.seeing > 8) __builtin_trap();
    }
    (void)vf::creditLine(reply);
  } catch (const vesperline::json::ParseError&) {
  } catch (const vesperline::codec::DecodeError&) {
  }
  static const vf::SevenTimerProvider sevenTimer(nullptr, [] { return std::int64_t{1704110400}; });
  try {
    const auto reply = vf::lenientJson::read<vf::SevenTimerResponse>(text);
    for (const auto& slot : sevenTimer.toForecastSlots(reply)) {
      if (slot.cloudCoverPct < 3 || slot.cloudCoverPct > 97 || slot.seeing < 1 || slot.seeing > 8) __builtin_trap();
    }
  } catch (const vesperline::json::ParseError&) {
  } catch (const vesperline::codec::DecodeError&) {
  } catch (const vf::ForecastUnavailableException&) {
  }
  return 0;
}

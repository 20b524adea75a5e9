// Feeds arbitrary bytes to the horizon-file reader: it either refuses the text with its
// one message or returns a profile completed at 0 and 360 in ascending azimuth.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "model/Horizon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto profile = vesperline::HorizonProfile::parse(text, "fuzz.hrz");
    const auto& points = profile.points();
    if (points.size() < 2 || !vesperline::isSorted(points)) __builtin_trap();
    bool zero = false;
    bool full = false;
    for (const auto& p : points) {
      if (!std::isfinite(p.azimuthDeg) || !std::isfinite(p.altitudeDeg)) __builtin_trap();
      zero = zero || p.azimuthDeg == 0.0;
      full = full || p.azimuthDeg == 360.0;
    }
    if (!zero || !full) __builtin_trap();
    for (double az : {-720.5, 0.0, 45.0, 359.999, 1e300}) (void)profile.altitudeAtAzimuth(az);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}

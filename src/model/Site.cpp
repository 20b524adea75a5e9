/*
 * Brings a site's longitude into one range, picks its time zone and lists the text names of the
 * twilight kinds. siteOf throws on a longitude that is not finite, while zoneId takes any
 * Location, folded or not, and falls back to UTC.
 */
#include "model/Site.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"

namespace vesperline {

double foldLongitudeDeg(double longitudeDeg) {
  if (!std::isfinite(longitudeDeg)) {
    throw std::invalid_argument("The site's longitude must be a finite number, got " +
                                text::formatDouble(longitudeDeg));
  }
  if (longitudeDeg >= -180.0 && longitudeDeg < 180.0) return longitudeDeg;
  // fmod is exact, and so is each subtraction of 360 from a value of 180..360.
  double r = std::fmod(longitudeDeg, 360.0);
  // 540 leaves 180 and becomes -180; -320 stays -320 after fmod and becomes 40 below.
  if (r >= 180.0) r -= 360.0;
  if (r < -180.0) r += 360.0;
  return r;
}

Location siteOf(Location location) {
  location.longitudeDeg = foldLongitudeDeg(location.longitudeDeg);
  return location;
}

Zone zoneId(const Location& location) {
  if (location.timezoneId) {
    if (auto zone = Zone::of(*location.timezoneId)) return *zone;
  }
  // Must come before the cast below: NaN passes through clamp, and converting it to int is
  // undefined.
  if (!std::isfinite(location.longitudeDeg)) return Zone::utc();
  const double hours = std::clamp(std::floor(location.longitudeDeg / 15.0 + 0.5), -12.0, 14.0);
  return Zone::fixedOffset(static_cast<int>(hours) * text::SECONDS_PER_HOUR);
}

}  // namespace vesperline

const std::vector<std::pair<vesperline::TwilightType, std::string>>&
vesperline::codec::EnumNames<vesperline::TwilightType>::values() {
  static const std::vector<std::pair<TwilightType, std::string>> v{
      {TwilightType::CIVIL, "CIVIL"}, {TwilightType::NAUTICAL, "NAUTICAL"}, {TwilightType::ASTRONOMICAL, "ASTRONOMICAL"}};
  return v;
}

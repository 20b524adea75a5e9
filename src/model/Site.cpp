#include "model/Site.h"

#include <algorithm>
#include <cmath>

namespace vesperline {

Zone zoneId(const Location& location) {
  if (location.timezoneId) {
    if (auto zone = Zone::of(*location.timezoneId)) return *zone;
  }
  if (!std::isfinite(location.longitude)) return Zone::utc();
  const double hours = std::clamp(std::floor(location.longitude / 15.0 + 0.5), -12.0, 14.0);
  return Zone::fixedOffset(static_cast<int>(hours) * 3600);
}

}  // namespace vesperline

const std::vector<std::pair<vesperline::TwilightType, std::string>>&
vesperline::codec::EnumNames<vesperline::TwilightType>::values() {
  static const std::vector<std::pair<TwilightType, std::string>> v{
      {TwilightType::CIVIL, "CIVIL"}, {TwilightType::NAUTICAL, "NAUTICAL"}, {TwilightType::ASTRONOMICAL, "ASTRONOMICAL"}};
  return v;
}

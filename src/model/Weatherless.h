#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "model/LiveWeatherOverride.h"

namespace vesperline {

// The marker of a session planned without weather data. A live reading given for such a
// session is kept here instead of being laid over forecast slots.
struct Weatherless {
  std::optional<LiveWeatherOverride> liveReading;

  // "Weatherless(liveReading=" followed by the reading's text form (or null) and ")".
  std::string text() const {
    return "Weatherless(liveReading=" + (liveReading ? LiveWeatherOverride::codec().text(*liveReading) : "null") + ")";
  }

  friend bool operator==(const Weatherless&, const Weatherless&) = default;
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::Weatherless> {
  std::size_t operator()(const vesperline::Weatherless& w) const noexcept {
    return w.liveReading ? std::hash<vesperline::LiveWeatherOverride>{}(*w.liveReading) : 0;
  }
};

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/codec/Codec.h"

// The JSON documents exchanged with the Astrospheric forecast API. Keys are PascalCase
// as the service spells them and match exactly. Every record compares by value.
namespace vesperline::forecast {

// The body of a forecast request. Its text form masks the key.
struct AstrosphericRequest {
  std::string apiKey;         // "APIKey"
  double latitudeDeg = 0.0;   // "Latitude", degrees
  double longitudeDeg = 0.0;  // "Longitude", degrees
  std::optional<std::vector<std::string>> variables;  // "Variables", written only when present

  friend bool operator==(const AstrosphericRequest& a, const AstrosphericRequest& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<AstrosphericRequest>& codec();
};

// One value of an hourly entry.
struct AstroValue {
  std::optional<double> actualValue;      // "ActualValue"
  std::optional<std::string> valueColor;  // "ValueColor"

  friend bool operator==(const AstroValue& a, const AstroValue& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<AstroValue>& codec();
};

// One forecast hour of a reply.
struct HourlyEntry {
  std::optional<std::string> utcForecastHour;  // "UTCForecastHour", an ISO-8601 instant
  std::optional<std::int32_t> hourOffset;      // "HourOffset"
  std::optional<AstroValue> cloud;             // "Cloud", percent
  std::optional<AstroValue> transparency;      // "Transparency", 0..27, 0 best
  std::optional<AstroValue> seeing;            // "Seeing", 0..5, 5 best
  std::optional<AstroValue> wind;              // "Wind"

  friend bool operator==(const HourlyEntry& a, const HourlyEntry& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<HourlyEntry>& codec();
};

// The reply. No key is required; null and absent both leave a field empty.
struct AstrosphericResponse {
  std::optional<std::vector<HourlyEntry>> hourlyForecast;  // "HourlyForecast"
  std::optional<std::int32_t> apiCreditCostOfCall;         // "APICreditCostOfCall"
  std::optional<std::int32_t> apiCreditsRemaining;         // "APICreditsRemaining"
  std::optional<std::int32_t> apiCreditsRemainingToday;    // "APICreditsRemainingToday"
  std::optional<std::string> modelTime;                    // "ModelTime"

  friend bool operator==(const AstrosphericResponse& a, const AstrosphericResponse& b) {
    return codec().equal(a, b);
  }
  static const codec::RecordCodec<AstrosphericResponse>& codec();
};

}  // namespace vesperline::forecast

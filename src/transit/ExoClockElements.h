#pragma once

#include <optional>
#include <string_view>

#include "transit/PlanetElements.h"

// The reply of the ExoClock planet database (one JSON object whose members are the
// planets) read into planet elements. Only mid-times published on BJD_TDB are taken.
namespace vesperline::transit::exoClock {

// The epoch of ExoClock's J2000 positions.
inline constexpr double POSITION_EPOCH_YEAR = 2000.0;

// The planets of a reply in reply order, and the members left out by reason. Throws
// json::ParseError for text that is not JSON, and std::invalid_argument("the ExoClock
// response is not a JSON object of planets") for any other root.
ParsedElements parse(std::string_view body);

// "hh:mm:ss.s", "hh mm ss", "hh::ss" or a bare number: the fields add as a + b/60 + c/3600,
// negated when the text starts with "-". One to three fields; none otherwise.
std::optional<double> parseSexagesimal(std::string_view text);
// Hours in [0, 24), or none.
std::optional<double> parseRaHours(std::string_view text);
// Degrees in [-90, 90], or none.
std::optional<double> parseDecDegrees(std::string_view text);

// The drift in minutes from the current O-C (c) and the number of observations (n):
// none without c or when n is 0; a c of 0 counts only when n is known and positive.
std::optional<double> driftMinOf(std::optional<double> c, std::optional<double> n);

}  // namespace vesperline::transit::exoClock

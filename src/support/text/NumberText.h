#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/DoubleText.h"

namespace vesperline::text {

// Shortest decimal that reads back to the same double, written the way every file and
// message of this system writes reals: always a fraction part ("12.0"), exponent form
// with a capital E when |v| < 1e-3 or |v| >= 1e7 ("1.0E-4", "1.5E7"), "-0.0" for
// negative zero, "NaN", "Infinity" and "-Infinity" for the non-finite values.
std::string formatDouble(double v);

// Fixed-point text with `decimals` digits after the point, rounded half up (a tie goes
// away from zero) from the shortest decimal of `v`: 0.35 -> "0.4", 2.25 -> "2.3",
// 1.005 (2) -> "1.01". A negative value that rounds to zero keeps its sign ("-0.0").
// Non-finite values are written "NaN", "Infinity", "-Infinity". A point is always the
// separator and thousands are never grouped.
std::string formatFixed(double v, int decimals);

// A finite number in plain decimal notation: an optional sign, digits with an optional
// fraction (or a fraction alone), an optional exponent, and nothing else (no blanks,
// "nan", "inf" or hexadecimal). A value too large for a double ("1e999") gives none; one
// too small reads as zero or a subnormal.
std::optional<double> parseDecimal(std::string_view s);

// A whole number with its thousands grouped by commas, as "%,d" writes it in the root
// locale: 1234 -> "1,234", -1234567 -> "-1,234,567", 999 -> "999".
std::string groupThousands(std::int64_t v);

// The digits behind both (base/DoubleText.h).
using ::vesperline::ShortestDecimal;
using ::vesperline::shortestDecimal;

}  // namespace vesperline::text

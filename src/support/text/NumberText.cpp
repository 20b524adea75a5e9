/*
 * Number formatting and parsing that does its rounding and grouping on decimal digits instead of
 * by floating-point arithmetic. formatFixed starts from the digits of shortestDecimal, and
 * parseDecimal checks the grammar itself before strtod computes the value.
 */
#include "support/text/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vesperline::text {

std::string formatDouble(double v) { return shortestDoubleText(v); }

std::string formatFixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (decimals < 0) decimals = 0;
  // `scaled` is |v| x 10^decimals as decimal digits, cut after the last kept digit.
  std::string scaled;
  if (v != 0.0) {
    const ShortestDecimal d = shortestDecimal(v);
    const int size = static_cast<int>(d.digits.size());
    // The digits stand for 0.DIGITS x 10^exponent, so keep counts those left of the cut. For 2.25
    // with one decimal, "225" and exponent 1 give keep 2: "22" stays, the next digit 5 rounds it
    // to "23", and the point makes it "2.3".
    const int keep = d.exponent + decimals;
    if (keep > 0) {
      scaled = d.digits.substr(0, static_cast<std::size_t>(std::min(keep, size)));
      scaled.append(static_cast<std::size_t>(std::max(0, keep - size)), '0');
    }
    // With keep 0 nothing was kept but the first digit still decides: 0.06 to one decimal becomes
    // "0.1". A negative keep means the value is below a tenth of the last place, so it stays zero.
    if (keep >= 0 && keep < size && d.digits[static_cast<std::size_t>(keep)] >= '5') {
      int k = static_cast<int>(scaled.size()) - 1;
      while (k >= 0 && scaled[static_cast<std::size_t>(k)] == '9') scaled[static_cast<std::size_t>(k--)] = '0';
      // The digits were all nines, or there were none, so the carry becomes a new leading 1: 9.96
      // to one decimal goes from "99" to "100", then "10.0".
      if (k < 0) {
        scaled.insert(scaled.begin(), '1');
      } else {
        ++scaled[static_cast<std::size_t>(k)];
      }
    }
  }
  const std::size_t width = static_cast<std::size_t>(decimals) + 1;
  // Zeros in front guarantee at least one digit before the point: "4" with one decimal becomes
  // "04", then "0.4".
  if (scaled.size() < width) scaled.insert(0, width - scaled.size(), '0');
  const std::size_t intDigits = scaled.size() - static_cast<std::size_t>(decimals);
  std::string out = std::signbit(v) ? "-" : "";
  out += scaled.substr(0, intDigits);
  if (decimals > 0) {
    out += '.';
    out += scaled.substr(intDigits);
  }
  return out;
}

std::optional<double> parseDecimal(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The grammar above is a subset of what strtod reads in the C locale the program keeps.
  const double v = std::strtod(std::string(s).c_str(), nullptr);
  // strtod returns an infinity on overflow, which is turned into none here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string groupThousands(std::int64_t v) {
  // The magnitude in unsigned arithmetic, so that the lowest value has one too.
  const std::uint64_t magnitude =
      v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const std::string digits = std::to_string(magnitude);
  std::string out = v < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: in 1234567, before
    // the 2 and before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace vesperline::text

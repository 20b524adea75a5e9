#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

// The shortest text of a double, shared by the planner's number text and the genetic
// library (which must not depend on the planner). Header-only, standard library only.
namespace vesperline {

// The shortest round-trip decimal digits of a finite, non-zero |v|: v = 0.DIGITS x 10^exponent.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros
  int exponent = 0;    // position of the point relative to the first digit
};

inline ShortestDecimal shortestDecimal(double v) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  const std::string s(buf.data(), res.ptr);
  ShortestDecimal out;
  std::size_t i = 0;
  if (s[i] == '-') {
    out.negative = true;
    ++i;
  }
  const std::size_t ePos = s.find('e', i);
  for (std::size_t k = i; k < ePos; ++k) {
    if (s[k] != '.') out.digits.push_back(s[k]);
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.exponent = std::atoi(s.c_str() + ePos + 1) + 1;
  return out;
}

// Shortest decimal that reads back to the same double, always with a fraction part
// ("12.0"), exponent form with a capital E when |v| < 1e-3 or |v| >= 1e7 ("1.0E-4",
// "1.5E7"), "-0.0" for negative zero, "NaN", "Infinity" and "-Infinity".
inline std::string shortestDoubleText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  const ShortestDecimal d = shortestDecimal(v);
  std::string out = d.negative ? "-" : "";
  const double mag = std::fabs(v);
  const auto& digits = d.digits;
  const int n = static_cast<int>(digits.size());
  if (mag >= 1e-3 && mag < 1e7) {
    const int point = d.exponent;
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
  }
  out += digits[0];
  out += '.';
  out += n > 1 ? digits.substr(1) : std::string("0");
  out += 'E';
  out += std::to_string(d.exponent - 1);
  return out;
}

}  // namespace vesperline

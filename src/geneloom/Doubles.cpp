/*
 * Writes a double as decimal text by letting std::to_chars find the digits and the exponent, then
 * placing the point and the zeros itself.
 */
#include "geneloom/Doubles.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace geneloom {

std::string doubleText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // -0.0 == 0.0 holds, so the sign has to come from signbit; a zero let through would count as
  // below 1e-3 and print in exponent form.
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";

  // Shortest round-trip digits d1 d2 ... dn and the decimal exponent of d1.
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  const std::string s(buf.data(), res.ptr);
  std::size_t i = s[0] == '-' ? 1 : 0;
  const std::size_t ePos = s.find('e', i);
  std::string digits;
  for (; i < ePos; ++i) {
    if (s[i] != '.') digits.push_back(s[i]);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exp10 = std::atoi(s.c_str() + ePos + 1);

  std::string out = std::signbit(v) ? "-" : "";
  const double mag = std::fabs(v);
  const int n = static_cast<int>(digits.size());
  if (mag >= 1e-3 && mag < 1e7) {
    const int point = exp10 + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      // 0.00123 has digits 123 and exp10 -3, so point is -2 and two zeros go between "0." and the
      // digits.
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      // 1200 has digits 12 and point 4, so the two zeros stripped earlier are put back before
      // ".0".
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
  out += std::to_string(exp10);
  return out;
}

}  // namespace geneloom

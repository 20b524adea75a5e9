#pragma once

#include <cctype>
#include <string>
#include <string_view>

// A parameterised test's name for a case described in words: its letters and digits.
namespace vesperline::testing {

inline std::string paramName(std::string_view words) {
  std::string name;
  for (const char c : words) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

}  // namespace vesperline::testing

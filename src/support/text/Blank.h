#pragma once

#include <string_view>

namespace vesperline::text {

// True when the text is empty or holds only blanks, tabs, line breaks, form feeds and
// vertical tabs.
constexpr bool isBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

}  // namespace vesperline::text

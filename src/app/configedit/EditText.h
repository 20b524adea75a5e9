#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace vesperline::configedit {

// The texts joined by `separator`, none left out.
inline std::string join(const std::vector<std::string>& texts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? separator : std::string()) + texts[i];
  return out;
}

// The texts sorted by character code (UTF-8 byte order is code point order).
inline std::vector<std::string> sortedByCode(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The texts without repeats, in order of first appearance.
inline std::vector<std::string> distinct(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

}  // namespace vesperline::configedit

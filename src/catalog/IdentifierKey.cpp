#include "catalog/IdentifierKey.h"

#include "support/text/UnicodeText.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::catalog {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return text::isAsciiSpace(c) || c == '-' || c == '_'; }

}  // namespace

std::string normalizeIdentifier(std::string_view raw) {
  const std::string upper = text::toUpperCase(text::trimBlank(raw));
  static constexpr std::string_view MESSIER = "MESSIER";
  std::string compact;
  compact.reserve(upper.size());
  for (std::size_t i = 0; i < upper.size();) {
    if (std::string_view(upper).substr(i, MESSIER.size()) == MESSIER) {
      compact += 'M';
      i += MESSIER.size();
    } else {
      if (!isSeparator(upper[i])) compact += upper[i];
      ++i;
    }
  }
  // A run of zeros at the start or after a character that is not a digit: dropped before
  // another digit, cut to one zero when nothing numeric follows.
  std::string out;
  out.reserve(compact.size());
  for (std::size_t i = 0; i < compact.size();) {
    const bool startsNumber = i == 0 || !isDigit(compact[i - 1]);
    if (compact[i] != '0' || !startsNumber) {
      out += compact[i++];
      continue;
    }
    std::size_t end = i;
    while (end < compact.size() && compact[end] == '0') ++end;
    if (end == compact.size() || !isDigit(compact[end])) out += '0';
    i = end;
  }
  return out;
}

}  // namespace vesperline::catalog

/*
 * Checks a store writer's record when it is built, and hashes it by feeding each of its texts
 * through textHash as UTF-16 units, in unsigned arithmetic so that overflow wraps.
 */
#include "store/StoreComputer.h"

#include <stdexcept>

#include "support/text/Utf8.h"

namespace vesperline::store {

bool isSlug(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

StoreComputer::StoreComputer(std::string slug, std::string name, std::optional<std::string> installId)
    : slug_(std::move(slug)), name_(std::move(name)), installId_(std::move(installId)) {
  // The check reads the member, since the parameter has already been moved from.
  if (!isSlug(slug_)) throw std::invalid_argument("a store computer's slug is [a-z0-9_-] only, not '" + slug_ + "'");
}

std::int32_t textHash(std::string_view utf8) {
  std::uint32_t h = 0;
  auto add = [&](std::uint32_t unit) { h = 31U * h + unit; };
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = text::decodeUtf8(utf8, i);
    if (cp == text::kMalformedUtf8) {
      add(0xFFFD);
    } else if (cp >= 0x10000) {
      // A code point beyond the BMP counts as two units, high surrogate first: U+1F600 adds 0xD83D
      // and then 0xDE00.
      add(0xD800 + ((cp - 0x10000) >> 10));
      add(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      add(cp);
    }
  }
  return static_cast<std::int32_t>(h);
}

std::int32_t StoreComputer::hash() const {
  std::uint32_t h = static_cast<std::uint32_t>(textHash(slug_));
  h = 31U * h + static_cast<std::uint32_t>(textHash(name_));
  // A missing install id and an empty one both add 0, so two unequal records can share a hash.
  h = 31U * h + (installId_ ? static_cast<std::uint32_t>(textHash(*installId_)) : 0U);
  return static_cast<std::int32_t>(h);
}

std::string StoreComputer::text() const {
  return "StoreComputer(slug=" + slug_ + ", name=" + name_ + ", installId=" + installId_.value_or("null") + ")";
}

}  // namespace vesperline::store

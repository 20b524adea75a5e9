/*
 * Gives a night-date source its two text forms and its hash; each looks for an explicit date
 * first, since only that alternative carries data.
 */
#include "app/config/NightDateSource.h"

#include <functional>

namespace vesperline {

std::string NightDateSource::text() const {
  if (const auto* e = std::get_if<Explicit>(&kind)) return "Explicit(date=" + e->date.text() + ")";
  return std::holds_alternative<FromClock>(kind) ? "FromClock" : "FromConfig";
}

std::string NightDateSource::nightText() const {
  if (const auto* e = std::get_if<Explicit>(&kind)) return e->date.text();
  return "unknown";
}

}  // namespace vesperline

std::size_t std::hash<vesperline::NightDateSource>::operator()(const vesperline::NightDateSource& s) const noexcept {
  using vesperline::NightDateSource;
  if (const auto* e = std::get_if<NightDateSource::Explicit>(&s.kind)) {
    return std::hash<std::int64_t>{}(e->date.epochDay());
  }
  // The dateless kinds need two different constants to hash apart. A clash with some epoch day is
  // harmless because equality still decides.
  return std::holds_alternative<NightDateSource::FromClock>(s.kind) ? 0x46726f6d436cULL : 0x46726f6d436fULL;
}

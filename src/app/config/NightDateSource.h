#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "support/text/Iso8601.h"

namespace vesperline {

// Where the session loader takes the night's date from.
struct NightDateSource {
  // The date given with --night-date.
  struct Explicit {
    text::LocalDate date;
    friend bool operator==(const Explicit&, const Explicit&) = default;
  };
  // The upcoming observing night at the planning site, by the site clock.
  struct FromClock {
    friend bool operator==(const FromClock&, const FromClock&) = default;
  };
  // The config's `nightDate` (the older one-config mode, and the loader's default).
  struct FromConfig {
    friend bool operator==(const FromConfig&, const FromConfig&) = default;
  };

  std::variant<Explicit, FromClock, FromConfig> kind = FromConfig{};

  static NightDateSource explicitDate(const text::LocalDate& date) { return {Explicit{date}}; }
  static NightDateSource fromClock() { return {FromClock{}}; }
  static NightDateSource fromConfig() { return {FromConfig{}}; }

  // "Explicit(date=2025-05-01)", "FromClock" or "FromConfig".
  std::string text() const;
  // The night as a result file written before any session was loaded names it: the
  // explicit date as YYYY-MM-DD, else "unknown".
  std::string nightText() const;

  friend bool operator==(const NightDateSource&, const NightDateSource&) = default;
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::NightDateSource> {
  std::size_t operator()(const vesperline::NightDateSource& s) const noexcept;
};

/*
 * Reads the replication settings through a lookup function and turns their text into checked
 * values. The numeric readers share one path: raw fetches and trims the text, parseDecimal makes
 * it a 64-bit number or nothing, and the reader then returns the value or calls refuse, which
 * throws. An absent setting comes back as an empty optional, and runSeed and nowEpochSec are where
 * it is replaced by a drawn seed or the real clock.
 */
#include "app/run/ReplicationProperties.h"

#include <charconv>
#include <stdexcept>

#include "optimizer/GaSearch.h"
#include "support/settings/Settings.h"
#include "support/text/UnicodeText.h"

namespace vesperline::run {

namespace {

// An optional sign followed by one or more decimal digits, as a 64-bit value; none for
// anything else or a value out of range.
std::optional<std::int64_t> parseDecimal(const std::string& s) {
  std::size_t i = 0;
  bool negative = false;
  // Either sign is stepped over, but only a minus is remembered: the plus is dropped because
  // std::from_chars does not accept one.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Catches both the empty text and a sign with no digits after it.
  if (i == s.size()) return std::nullopt;
  for (std::size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  }
  // Read the digits with the sign in front so that the most negative value fits.
  const std::string digits = (negative ? "-" : "") + s.substr(i);
  std::int64_t v = 0;
  // Overflow shows up here as an error code: "-9223372036854775808" is read, while
  // "9223372036854775808" gives none.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Never returns, which is what lets the readers dereference their optional right after the check
// that calls it.
[[noreturn]] void refuse(const std::string& name, const std::string& what, const std::string& value) {
  throw ReplicationProperties::SettingError("-D" + name + " must be " + what + ", was '" + value + "'");
}

}  // namespace

std::optional<std::string> ReplicationProperties::systemLookup(const std::string& name) { return settings::get(name); }

std::optional<std::string> ReplicationProperties::raw(const std::string& name, const Lookup& lookup) {
  const std::optional<std::string> text = lookup(name);
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trimAsciiSpace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::int32_t> ReplicationProperties::positiveInt(const std::string& name, const Lookup& lookup) {
  const std::optional<std::string> text = raw(name, lookup);
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> v = parseDecimal(*text);
  // The range is judged on the 64-bit value, before the narrowing cast, so "2147483648" is refused
  // instead of wrapping to a negative number. "0" and "-3" are refused by the lower bound.
  if (!v || *v < 1 || *v > INT32_MAX) refuse(name, "a positive integer", *text);
  return static_cast<std::int32_t>(*v);
}

std::optional<std::int64_t> ReplicationProperties::longValue(const std::string& name, const Lookup& lookup) {
  const std::optional<std::string> text = raw(name, lookup);
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> v = parseDecimal(*text);
  if (!v) refuse(name, "an integer", *text);
  return v;
}

std::optional<ReplicationProperties::FixedGa> ReplicationProperties::fixedGa(const Lookup& lookup) {
  const std::optional<std::int32_t> generations = positiveInt(FIXED_GENERATIONS, lookup);
  const std::optional<std::int32_t> population = positiveInt(POPULATION, lookup);
  if (!generations) {
    if (population) {
      throw SettingError(std::string("-D") + POPULATION + " is only meaningful together with -D" +
                                  FIXED_GENERATIONS);
    }
    return std::nullopt;
  }
  if (population && *population > optimizer::MAX_POPULATION_SIZE) {
    // The parsed number no longer has the user's spelling, such as a leading plus or zeros, so the
    // text is looked up again for the message.
    refuse(POPULATION, "at most " + std::to_string(optimizer::MAX_POPULATION_SIZE), *raw(POPULATION, lookup));
  }
  return FixedGa{*generations, population};
}

std::optional<std::int64_t> ReplicationProperties::seed(const Lookup& lookup) { return longValue(SEED, lookup); }

ReplicationProperties::RunSeed ReplicationProperties::runSeed(const Lookup& lookup) {
  // The test is for presence, not for a non-zero value, so a stated seed of 0 is used and not
  // replaced by a drawn one.
  if (const std::optional<std::int64_t> stated = seed(lookup)) return RunSeed{*stated, false};
  // The mask also makes the drawn seed non-negative: a default seed of -1 becomes 4294967295,
  // which has the same low 32 bits.
  return RunSeed{dicewell::MersenneTwisterFast::defaultSeed() & 0xFFFFFFFF, true};
}

std::unique_ptr<dicewell::MersenneTwisterFast> ReplicationProperties::rng(const Lookup& lookup) {
  const std::optional<std::int64_t> s = seed(lookup);
  if (!s) return nullptr;
  return std::make_unique<dicewell::MersenneTwisterFast>(*s);
}

std::optional<std::int64_t> ReplicationProperties::statedNowEpochSec(const Lookup& lookup) {
  return longValue(NOW_EPOCH_SEC, lookup);
}

std::int64_t ReplicationProperties::nowEpochSec(const Lookup& lookup, const Clock& realClock) {
  if (const std::optional<std::int64_t> stated = statedNowEpochSec(lookup)) return *stated;
  return realClock.now().epochSecond;
}

}  // namespace vesperline::run

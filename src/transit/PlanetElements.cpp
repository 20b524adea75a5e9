/*
 * Holds the codec of the planet record and turns loosely written catalogue values into numbers,
 * text and comparison keys. A JSON member goes through num or text to its scalar text, and from
 * there to parseDecimal or trimmedOrNull; a value that does not fit comes back as an empty
 * optional. planetKey reduces a name to the form by which planets are matched. SkipTally counts
 * refused entries by reason in a SkipCounts, and the codec traits at the end give those counts
 * their JSON form, hash and text, in the order the reasons first occurred.
 */
#include "transit/PlanetElements.h"

#include <cmath>
#include <cstdlib>

#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeCategory.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"

namespace vesperline::transit {

const codec::RecordCodec<PlanetElements>& PlanetElements::codec() {
  using codec::Rule;
  using P = PlanetElements;
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const codec::RecordCodec<P> c = [] {
    codec::RecordCodec<P> r("PlanetElements");
    // Equality and text() of the record go through this codec too, so a new field has to be
    // registered here to take part in them.
    r.required("planetName", &P::planetName)
        .optional("hostName", &P::hostName, Rule::PRESENT_ONLY)
        .required("raDeg", &P::raDeg)
        .required("decDeg", &P::decDeg)
        .optional("hostVMag", &P::hostVMag, Rule::PRESENT_ONLY)
        .required("t0BjdTdb", &P::t0BjdTdb)
        .optional("t0UncDays", &P::t0UncDays, Rule::PRESENT_ONLY)
        .required("periodDays", &P::periodDays)
        .optional("periodUncDays", &P::periodUncDays, Rule::PRESENT_ONLY)
        .required("durationHours", &P::durationHours)
        .optional("depthMmag", &P::depthMmag, Rule::PRESENT_ONLY)
        .optional("exoClockPriority", &P::exoClockPriority, Rule::PRESENT_ONLY)
        .optional("publishedTimeSystem", &P::publishedTimeSystem, Rule::PRESENT_ONLY)
        .optional("pmRaMasYr", &P::pmRaMasYr, Rule::PRESENT_ONLY)
        .optional("pmDecMasYr", &P::pmDecMasYr, Rule::PRESENT_ONLY)
        .optional("positionEpochYear", &P::positionEpochYear, Rule::PRESENT_ONLY)
        .optional("driftMin", &P::driftMin, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

std::string PlanetElements::key() const { return planetKey(planetName); }

double PlanetElements::t0EffectiveBjdTdb() const {
  // A drift that is not finite counts as no drift, so it cannot spoil the mid-time. A drift of
  // 14.4 minutes moves it by 14.4 / 1440 = 0.01 day.
  const double d = driftMin && std::isfinite(*driftMin) ? *driftMin : 0.0;
  return t0BjdTdb + d / 1440.0;
}

// The upper bound is included and the lower is not: 2500 is kept, while 0 and 2500.1 give none.
std::optional<double> usableDepthMmag(std::optional<double> depthMmag) {
  // Written so that NaN is none too.
  if (depthMmag && *depthMmag > 0.0 && *depthMmag <= MAX_DEPTH_MMAG) return depthMmag;
  return std::nullopt;
}

std::string planetKey(std::string_view name) {
  const std::string lower = text::toLowerCase(name);
  std::string key;
  // The header has no increment because decodeUtf8 moves `i` past what it read, malformed bytes
  // included.
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t c = text::decodeUtf8(lower, i);
    // Malformed bytes are dropped like punctuation and do not fail the name. "WASP-12 b" and
    // "wasp12b" both end as "wasp12b".
    if (c == text::MALFORMED_UTF8 || c > 0xFFFF) continue;
    if (text::isLetter(c) || text::isDecimalDigit(c)) text::appendUtf8(key, c);
  }
  // A name without any letter or digit gives the empty key, so all such names share one key.
  return key;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of ASCII digits at `i`.
std::size_t digitsAt(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i + n < s.size() && isDigit(s[i + n])) ++n;
  return n;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view raw) {
  const std::string_view s = text::trimBlank(raw);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t intDigits = digitsAt(s, i);
  // At least one digit must stand before the point: ".5" is refused, while "5." passes because the
  // fraction may be empty.
  if (intDigits == 0) return std::nullopt;
  i += intDigits;
  if (i < s.size() && s[i] == '.') i += 1 + digitsAt(s, i + 1);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t expDigits = digitsAt(s, j);
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused as a whole and not
    // read as 1.
    if (expDigits == 0) return std::nullopt;
    i = j + expDigits;
  }
  // Text left over refuses the value, so "1,234" and "0x10" do not pass as 1 and 0.
  if (i != s.size()) return std::nullopt;
  // The text is plain ASCII of the grammar above, which strtod reads the same way in
  // the C locale the program keeps.
  const std::string copy(s);
  // strtod needs a terminating zero, which a string_view does not promise; hence the copy.
  const double d = std::strtod(copy.c_str(), nullptr);
  // "1e999" fits the grammar but overflows to infinity, and is dropped here.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> finiteDoubleOrNull(const json::Value* value) {
  const auto t = json::scalarText(value);
  if (!t) return std::nullopt;
  // The string "12.5" and the number 12.5 pass the same grammar; the text "true" has no digit to
  // start with and gives none.
  return parseDecimal(*t);
}

std::optional<double> num(const json::Value& object, std::string_view key) {
  // A value that is not an object is treated like a missing member.
  return finiteDoubleOrNull(object.isObject() ? object.find(key) : nullptr);
}

std::optional<std::string> textOrNull(const json::Value* value) {
  const auto t = json::scalarText(value);
  if (!t) return std::nullopt;
  return trimmedOrNull(*t);
}

std::optional<std::string> trimmedOrNull(std::string_view s) {
  const std::string_view trimmed = text::trimBlank(s);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> text(const json::Value& object, std::string_view key) {
  return textOrNull(object.isObject() ? object.find(key) : nullptr);
}

std::int64_t SkipCounts::total() const {
  std::int64_t sum = 0;
  // The single counts are 32-bit, so they are added up in 64 bits.
  for (const auto& [reason, n] : counts) sum += n;
  return sum;
}

void SkipTally::skip(const std::string& reason) {
  // A linear search over a vector, not a map, keeps the reasons in order of first occurrence.
  for (auto& [r, n] : counts_.counts) {
    if (r == reason) {
      ++n;
      return;
    }
  }
  counts_.counts.emplace_back(reason, 1);
}

}  // namespace vesperline::transit

namespace vesperline::codec {

transit::SkipCounts Traits<transit::SkipCounts>::decode(const json::Value& v, const DecodeOptions& o) {
  if (!v.isObject()) wrongType("an object", v);
  transit::SkipCounts out;
  for (const auto& [reason, n] : v.members()) {
    try {
      if (n.isNull()) throw DecodeError("", "null is not allowed here");
      out.counts.emplace_back(reason, Traits<std::int32_t>::decode(n, o));
    } catch (const DecodeError& e) {
      // The inner error does not know its member; within adds the reason to it before it goes on.
      throw e.within(reason);
    }
  }
  return out;
}

json::Value Traits<transit::SkipCounts>::encode(const transit::SkipCounts& s, const EncodeOptions&) {
  json::Value obj = json::Value::object();
  for (const auto& [reason, n] : s.counts) obj.members().emplace_back(reason, json::Value::integer(n));
  return obj;
}

std::size_t Traits<transit::SkipCounts>::hash(const transit::SkipCounts& s) {
  std::size_t h = 0x5c1d;
  // Each step folds in the hash so far, so order matters, just as it does in the equality of the
  // counts.
  for (const auto& [reason, n] : s.counts) h = hashCombine(hashCombine(h, std::hash<std::string>{}(reason)), std::hash<std::int32_t>{}(n));
  return h;
}

// Two counts read as "{no period=3, no depth=1}"; no counts read as "{}".
std::string Traits<transit::SkipCounts>::text(const transit::SkipCounts& s) {
  std::string out = "{";
  for (std::size_t i = 0; i < s.counts.size(); ++i) {
    if (i > 0) out += ", ";
    out += s.counts[i].first + "=" + std::to_string(s.counts[i].second);
  }
  return out + "}";
}

TypeRef Traits<transit::SkipCounts>::describe() {
  auto d = std::make_shared<TypeDescription>();
  d->kind = TypeDescription::Kind::MAP;
  d->name = "Map";
  d->element = Traits<std::int32_t>::describe();
  return d;
}

}  // namespace vesperline::codec

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/codec/Codec.h"
#include "support/json/Json.h"

// One transiting planet's ephemeris and host-star data, the key that recognises a
// planet across catalogues, and the lenient readers both catalogue parsers use.
namespace vesperline::transit {

// Reals are finite and the ranges hold for every record a parser makes: 0 <= raDeg < 360,
// -90 <= decDeg <= 90, periodDays > 0, durationHours > 0, 0 < depthMmag <= MAX_DEPTH_MMAG, uncertainties
// >= 0, and the two proper motions present together. The record itself checks nothing.
struct PlanetElements {
  std::string planetName;
  std::optional<std::string> hostName;
  double raDeg = 0;   // host right ascension, degrees
  double decDeg = 0;  // host declination, degrees
  std::optional<double> hostVMag;
  double t0BjdTdb = 0;  // reference mid-transit, Julian date on BJD_TDB
  std::optional<double> t0UncDays;
  double periodDays = 0;
  std::optional<double> periodUncDays;
  double durationHours = 0;
  std::optional<double> depthMmag;
  std::optional<std::string> exoClockPriority;
  std::optional<std::string> publishedTimeSystem;
  std::optional<double> pmRaMasYr;
  std::optional<double> pmDecMasYr;
  std::optional<double> positionEpochYear;
  std::optional<double> driftMin;  // observed minus calculated mid-time, minutes

  // planetKey of the name.
  std::string key() const;
  // The mid-time prediction counts from: t0BjdTdb moved by the drift (minutes), if any.
  double t0EffectiveBjdTdb() const;

  friend bool operator==(const PlanetElements& a, const PlanetElements& b) { return codec().equal(a, b); }
  std::string text() const { return codec().text(*this); }
  // Absent optional fields are left out when written; missing and null read as absent.
  static const codec::RecordCodec<PlanetElements>& codec();
};

// The deepest transit any real planet could show, in millimagnitudes (a star dimmed by
// 90 %): a catalogue's depth beyond it, or not above zero, is a fault of that entry.
inline constexpr double MAX_DEPTH_MMAG = 2500.0;
// The depth when it lies above 0 and at most MAX_DEPTH_MMAG; none otherwise, as where
// no depth is given.
std::optional<double> usableDepthMmag(std::optional<double> depthMmag);

// The key of a planet name: lower-cased, then only the letters (Lu, Ll, Lt, Lm, Lo) and
// decimal digits (Nd) kept. Characters beyond U+FFFF are dropped: the key is defined on
// UTF-16 code units, and half a surrogate pair is never a letter.
std::string planetKey(std::string_view name);

// A decimal number the way the catalogues' replies may write it: optional sign ("+" too),
// digits, an optional fraction, an optional exponent; white space around it is ignored.
// Hex, "inf", "nan", grouping and locale separators are refused; a result that is not
// finite (an overflow) is none.
std::optional<double> parseDecimal(std::string_view text);

// A string, number or boolean read as a finite number (a string's content, a literal's
// text); anything else, or nothing, is none.
std::optional<double> finiteDoubleOrNull(const json::Value* value);
// finiteDoubleOrNull of the object's member under the key.
std::optional<double> num(const json::Value& object, std::string_view key);
// A string, number or boolean as its trimmed text; blank, null, objects and arrays are none.
std::optional<std::string> textOrNull(const json::Value* value);
// The text without Unicode white space at either end; none when nothing is left.
std::optional<std::string> trimmedOrNull(std::string_view text);
std::optional<std::string> text(const json::Value& object, std::string_view key);

// Entries a parser left out, by reason, in the order each reason first occurred.
struct SkipCounts {
  std::vector<std::pair<std::string, std::int32_t>> counts;

  // The sum of all counts.
  std::int64_t total() const;
  friend bool operator==(const SkipCounts&, const SkipCounts&) = default;
};

// The counter one parse fills while it walks a reply.
class SkipTally {
 public:
  void skip(const std::string& reason);
  const SkipCounts& result() const { return counts_; }

 private:
  SkipCounts counts_;
};

// What one parse of a catalogue reply yields: the accepted planets in reply order and
// the skip counts.
struct ParsedElements {
  std::vector<PlanetElements> planets;
  SkipCounts skipped;
};

// One planet's elements with the cache section they came from.
struct SourcedElements {
  PlanetElements elements;
  std::string source;
  std::string fetchedAtUtc;  // as stored in the section

  // The calendar date of the fetch: the first ten characters of fetchedAtUtc.
  std::string fetchedDate() const { return fetchedAtUtc.substr(0, 10); }
  friend bool operator==(const SourcedElements&, const SourcedElements&) = default;
};

}  // namespace vesperline::transit

namespace vesperline::codec {

// Skip counts are a JSON object in the counts' own order.
template <>
struct Traits<transit::SkipCounts> {
  static transit::SkipCounts decode(const json::Value& v, const DecodeOptions& o);
  static json::Value encode(const transit::SkipCounts& s, const EncodeOptions& o);
  static bool equal(const transit::SkipCounts& a, const transit::SkipCounts& b) { return a == b; }
  static std::size_t hash(const transit::SkipCounts& s);
  static std::string text(const transit::SkipCounts& s);
  static TypeRef describe();
};

}  // namespace vesperline::codec

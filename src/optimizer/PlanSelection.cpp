/*
 * Picks one entry of a Pareto front and turns user text into a selection mode. The maximum modes
 * order entries lexicographically, while the balanced mode measures either the worst normalised
 * shortfall or the distance to a preferred point. Each choice goes through firstInOrder with a
 * strict comparison, so ties go to the earlier entry. The results refer to elements of the
 * caller's front and hold only while that vector is unchanged.
 */
#include "optimizer/PlanSelection.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "base/Doubles.h"
#include "optimizer/plan/StableOrder.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"

namespace vesperline::optimizer {

namespace {

// The views point at string literals, so what name, label and id return stays valid for the whole
// run.
struct ModeRow {
  std::string_view name;
  std::string_view label;
  std::string_view id;
};

// The rows stand in the order of the enumerators, because a mode's value is used directly as the
// row index.
constexpr std::array<ModeRow, 3> MODE_ROWS{{
    {"BALANCED", "Balanced", "balanced"},
    {"MAX_QUALITY", "Max Quality", "max-quality"},
    {"MAX_UTILIZATION", "Max Utilization", "max-utilization"},
}};

// Outside ASCII, the characters that are neither letters nor digits: controls, blanks
// and separators, and the punctuation and symbols of the Latin-1, general punctuation,
// letter-like and CJK punctuation blocks. Every other character counts as a letter (no
// mode's text holds one, so it never matches).
bool isNonAsciiPunctuationOrBlank(char32_t c) {
  // The caller has already dealt with ASCII, so what arrives here from below 0xA0 lies in 0x80 to
  // 0x9F.
  if (c < 0xA0) return true;  // C1 controls
  if (c <= 0xBF) return c != 0xAA && c != 0xB5 && c != 0xBA;  // ª µ º are letters
  if (c == 0xD7 || c == 0xF7) return true;                  // × ÷
  if (text::isSpaceSeparator(c)) return true;
  return (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF01 && c <= 0xFF0F) || c == 0xFEFF;
}

// Lower case, letters and digits only: every other character is dropped, outside ASCII
// included. A malformed byte is kept, so such text never names a mode.
std::string normalised(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const std::size_t start = i;
    // decodeUtf8 moves i past the character, so the bytes from start to i can be copied unchanged.
    const char32_t cp = text::decodeUtf8(t, i);
    if (cp == text::MALFORMED_UTF8 || !isNonAsciiPunctuationOrBlank(cp)) out.append(t.substr(start, i - start));
  }
  return out;
}

// The built-in comparison answers false for NaN on either side, which would leave the orderings
// below inconsistent.
int cmp(double a, double b) { return compareTotal(a, b); }

struct Range {
  double min;
  double max;
};

// Needs a non-empty front, since both ends start from its first entry.
template <class Get>
Range rangeOf(const std::vector<ParetoEntry>& front, Get get) {
  Range r{get(front.front()), get(front.front())};
  for (const ParetoEntry& e : front) {
    if (cmp(get(e), r.min) < 0) r.min = get(e);
    if (cmp(get(e), r.max) > 0) r.max = get(e);
  }
  return r;
}

// The negated test also sends a NaN spread to the middle, 0.5. Values off the scale are clamped:
// 0.9 on 0.2 to 0.6 gives 1.75, hence 1.0.
double relativePosition(double value, double lo, double hi) {
  if (!(hi - lo > MIN_SPREAD)) return 0.5;
  return std::clamp((value - lo) / (hi - lo), 0.0, 1.0);
}

// A flat range gives a divisor of 1.0, which avoids dividing by zero or by rounding noise.
double scaleOf(const Range& r) { return r.max - r.min > MIN_SPREAD ? r.max - r.min : 1.0; }

const ParetoEntry& nearestTo(const std::vector<ParetoEntry>& front, const SelectionPreference& p) {
  const Range u = rangeOf(front, [](const ParetoEntry& e) { return e.utilization; });
  const Range q = rangeOf(front, [](const ParetoEntry& e) { return e.quality; });
  double tu = p.utilization;
  double tq = p.quality;
  if (p.utilizationMin && p.utilizationMax && p.qualityMin && p.qualityMax) {
    // A preference halfway along its own scale lands halfway along the front: 0.5 on 0 to 1
    // becomes 0.7 when the front spans 0.6 to 0.8.
    tu = u.min + relativePosition(p.utilization, *p.utilizationMin, *p.utilizationMax) * (u.max - u.min);
    tq = q.min + relativePosition(p.quality, *p.qualityMin, *p.qualityMax) * (q.max - q.min);
  }
  const double su = scaleOf(u);
  const double sq = scaleOf(q);
  const auto distance = [&](const ParetoEntry& e) {
    const double du = (e.utilization - tu) / su;
    const double dq = (e.quality - tq) / sq;
    // The square root is left out because it would not change the order.
    return du * du + dq * dq;
  };
  return firstInOrder(front, [&](const ParetoEntry& a, const ParetoEntry& b) { return cmp(distance(a), distance(b)) < 0; });
}

}  // namespace

std::string_view PlanSelectionMode::name() const { return MODE_ROWS[value_].name; }
std::string_view PlanSelectionMode::label() const { return MODE_ROWS[value_].label; }
std::string_view PlanSelectionMode::id() const { return MODE_ROWS[value_].id; }

const std::array<PlanSelectionMode, 3>& PlanSelectionMode::values() {
  static const std::array<PlanSelectionMode, 3> all{BALANCED, MAX_QUALITY, MAX_UTILIZATION};
  return all;
}

std::optional<PlanSelectionMode> PlanSelectionMode::parse(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string wanted = normalised(*text);
  if (wanted.empty()) return std::nullopt;
  for (PlanSelectionMode m : values()) {
    if (normalised(m.name()) == wanted || normalised(m.label()) == wanted || normalised(m.id()) == wanted) return m;
  }
  return std::nullopt;
}

// For the entries (0.9, 0.2), (0.7, 0.6) and (0.5, 0.8) as utilization and quality, the outer two
// fall short by 1.0 on one axis. The middle one normalises to 0.5 and 0.67, so its worst shortfall
// of 0.5 wins.
const ParetoEntry& balancedEntry(const std::vector<ParetoEntry>& front) {
  if (front.empty()) throw std::invalid_argument("balancedEntry needs a non-empty front");
  const Range u = rangeOf(front, [](const ParetoEntry& e) { return e.utilization; });
  const Range q = rangeOf(front, [](const ParetoEntry& e) { return e.quality; });
  struct Key {
    double shortfall;
    double negSum;
    double negUtilization;
  };
  const auto keyOf = [&](const ParetoEntry& e) {
    const double nu = u.max - u.min > MIN_SPREAD ? (e.utilization - u.min) / (u.max - u.min) : 1.0;
    const double nq = q.max - q.min > MIN_SPREAD ? (e.quality - q.min) / (q.max - q.min) : 1.0;
    // The sum and the utilization are negated so that smaller is better in all three keys.
    return Key{std::max(1.0 - nu, 1.0 - nq), -(nu + nq), -e.utilization};
  };
  return firstInOrder(front, [&](const ParetoEntry& a, const ParetoEntry& b) {
    const Key ka = keyOf(a);
    const Key kb = keyOf(b);
    if (const int c = cmp(ka.shortfall, kb.shortfall); c != 0) return c < 0;
    if (const int c = cmp(ka.negSum, kb.negSum); c != 0) return c < 0;
    return cmp(ka.negUtilization, kb.negUtilization) < 0;
  });
}

// The preference has an effect in the balanced mode alone; the two maximum modes ignore it.
const ParetoEntry* selectParetoEntry(const std::vector<ParetoEntry>& front,
                                     const std::optional<SelectionPreference>& preference, PlanSelectionMode mode) {
  if (front.empty()) return nullptr;
  switch (mode.value()) {
    case PlanSelectionMode::MAX_QUALITY:
      return &firstInOrder(front, [](const ParetoEntry& a, const ParetoEntry& b) {
        // A positive comparison means a is larger and so comes first; the second objective is read
        // only on a tie.
        if (const int c = cmp(a.quality, b.quality); c != 0) return c > 0;
        return cmp(a.utilization, b.utilization) > 0;
      });
    case PlanSelectionMode::MAX_UTILIZATION:
      return &firstInOrder(front, [](const ParetoEntry& a, const ParetoEntry& b) {
        if (const int c = cmp(a.utilization, b.utilization); c != 0) return c > 0;
        return cmp(a.quality, b.quality) > 0;
      });
    case PlanSelectionMode::BALANCED: break;
  }
  return preference ? &nearestTo(front, *preference) : &balancedEntry(front);
}

}  // namespace vesperline::optimizer

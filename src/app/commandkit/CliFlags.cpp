/*
 * Gives the parsed flags value semantics: equality, a hash and a readable text. Equality and hash
 * must cover the same fields in the same sense, or equal flags could land in different buckets of
 * a hash container. Plugin capabilities are the special case, since both sides treat them as a set
 * by way of sortedCopy. A new field in CliFlags or its base needs adding to all three functions.
 */
#include "app/commandkit/CliFlags.h"

#include <algorithm>
#include <functional>

#include "base/Doubles.h"
#include "optimizer/plan/PlanStrategy.h"
#include "support/text/NumberText.h"

namespace vesperline::commandkit {

namespace {

// The names as a set: sorted, each once.
std::vector<std::string> sortedCopy(const std::vector<std::string>& v) {
  std::vector<std::string> s = v;
  std::sort(s.begin(), s.end());
  // unique drops just adjacent repeats, which is why the sort comes first: {b, a, b} becomes {a,
  // b}.
  s.erase(std::unique(s.begin(), s.end()), s.end());
  return s;
}

bool sameCapabilities(const std::optional<std::vector<std::string>>& a,
                      const std::optional<std::vector<std::string>>& b) {
  // An absent list differs from an empty one, so presence is compared before the contents.
  if (a.has_value() != b.has_value()) return false;
  return !a || sortedCopy(*a) == sortedCopy(*b);
}

// `text` is called just when a value is present, so the formatters below never have to handle
// absence.
template <class T, class F>
std::string optionalText(const std::optional<T>& v, F text) {
  return v ? text(*v) : std::string("null");
}

std::string plain(const std::string& s) { return s; }
std::string pathText(const std::filesystem::path& p) { return p.string(); }
// Takes 64 bits so that it serves both the time budget and the 32-bit nights.
std::string integer(std::int64_t v) { return std::to_string(v); }

std::string siteText(const SiteNear& s) { return s.debugText(); }

std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

}  // namespace

bool operator==(const CliFlags& a, const CliFlags& b) {
  // Strategies are compared by address, which works because the pointer refers to one of the
  // registry's objects. Positional arguments are compared in order, so "a b" and "b a" differ.
  return a.effort == b.effort && a.nightDate == b.nightDate && a.timeBudgetSec == b.timeBudgetSec &&
         a.collectedFile == b.collectedFile && a.nights == b.nights && a.scheduleReportFile == b.scheduleReportFile &&
         a.exposureVariant == b.exposureVariant && a.planSelection == b.planSelection && a.strategy == b.strategy &&
         a.horizonFile == b.horizonFile && a.siteNear == b.siteNear && a.overfill == b.overfill &&
         a.until == b.until && sameCapabilities(a.pluginCapabilities, b.pluginCapabilities) &&
         a.positional == b.positional;
}

// Prints the capabilities in the order they are stored, so two values that compare equal can still
// give different texts.
std::string toString(const CliFlags& f) {
  return "CliFlags(effort=" + std::string(f.effort.name()) +
         ", nightDate=" + optionalText(f.nightDate, [](const text::LocalDate& d) { return d.text(); }) +
         ", timeBudgetSec=" + optionalText(f.timeBudgetSec, integer) +
         ", collectedFile=" + optionalText(f.collectedFile, plain) + ", nights=" + optionalText(f.nights, integer) +
         ", scheduleReportFile=" + optionalText(f.scheduleReportFile, plain) +
         ", exposureVariant=" + optionalText(f.exposureVariant, plain) +
         ", planSelection=" + std::string(f.planSelection.id()) +
         ", strategy=" + (f.strategy ? f.strategy->id() : std::string("null")) +
         ", horizonFile=" + optionalText(f.horizonFile, pathText) + ", siteNear=" + optionalText(f.siteNear, siteText) +
         ", overfill=" + (f.overfill ? "true" : "false") +
         ", until=" + optionalText(f.until, [](const text::Instant& i) { return text::formatInstant(i); }) +
         ", pluginCapabilities=" + optionalText(f.pluginCapabilities, listText) +
         ", positional=" + listText(f.positional) + ")";
}

}  // namespace vesperline::commandkit

using vesperline::hashCombine;
using vesperline::hashOptional;

// Folds the fields in one fixed order, starting from the effort value. An absent field still
// contributes a value in most steps, which keeps the later fields at the same position in the
// chain.
std::size_t std::hash<vesperline::commandkit::CliFlags>::operator()(
    const vesperline::commandkit::CliFlags& f) const noexcept {
  const std::hash<std::string> text;
  std::size_t h = static_cast<std::size_t>(f.effort.value());
  // The added 1 keeps day 0, 1970-01-01, apart from an absent date, which contributes 0.
  h = hashCombine(h, f.nightDate ? static_cast<std::size_t>(f.nightDate->epochDay()) + 1 : 0);
  h = hashCombine(h, hashOptional(f.timeBudgetSec));
  h = hashCombine(h, hashOptional(f.collectedFile));
  h = hashCombine(h, hashOptional(f.nights));
  h = hashCombine(h, hashOptional(f.scheduleReportFile));
  h = hashCombine(h, hashOptional(f.exposureVariant));
  h = hashCombine(h, static_cast<std::size_t>(f.planSelection.value()));
  // Hashes the address, not the strategy's contents, to match the pointer comparison in
  // operator==.
  h = hashCombine(h, std::hash<const void*>{}(f.strategy));
  h = hashCombine(h, hashOptional(f.horizonFile));
  h = hashCombine(h, hashOptional(f.siteNear));
  h = hashCombine(h, f.overfill ? 1 : 0);
  h = hashCombine(h, f.until ? std::hash<std::int64_t>{}(f.until->epochSecond) ^ f.until->nano : 0);
  // An absent list and an empty one both add nothing here and so hash alike, though they compare
  // unequal. That is an allowed collision.
  if (f.pluginCapabilities) {
    // By the set of names, like equality.
    for (const std::string& n : vesperline::commandkit::sortedCopy(*f.pluginCapabilities)) h = hashCombine(h, text(n));
  }
  // Order counts here, as it does in equality, so the arguments are not sorted.
  for (const std::string& p : f.positional) h = hashCombine(h, text(p));
  return h;
}

/*
 * Turns the raw settings of a dark set into what a transit can use: a cleaned list of exposure
 * lengths, a readable reason why the set is incomplete, and a hash that agrees with the struct's
 * equality. The reason is built on the cleaned list, so a set whose exposures are all below 1
 * counts as having none. None of this changes the set itself.
 */
#include "model/TransitDarkSet.h"

#include <algorithm>

#include "base/Doubles.h"

namespace vesperline {

namespace {

// "a", "a and b", "a, b and c": no comma before the last "and".
std::string joinAnd(const std::vector<std::string>& phrases) {
  std::string out;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) out += i + 1 == phrases.size() ? " and " : ", ";
    out += phrases[i];
  }
  return out;
}

}  // namespace

std::vector<std::int32_t> TransitDarkSet::ladder() const {
  std::vector<std::int32_t> out;
  for (std::int32_t e : exposures) {
    if (e >= 1) out.push_back(e);
  }
  // Sorting comes first because std::unique drops only neighbouring repeats: {300, 60, 0, 60}
  // leaves the filter as {300, 60, 60} and ends as {60, 300}.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> TransitDarkSet::incompleteReason() const {
  std::vector<std::string> problems;
  const bool noExposures = ladder().empty();
  if (!temperatureC && noExposures) {
    problems.emplace_back("has no temperature and no exposures");
  } else if (!temperatureC) {
    problems.emplace_back("has no temperature");
  } else if (noExposures) {
    problems.emplace_back("has no exposures");
  }
  std::vector<std::string> untyped;
  // A setting is asked for only while it is listed to type, has no value and is not one the camera
  // lacks. With a temperature, no usable exposures and both gain and offset open, the result is
  // "has no exposures and needs its gain and offset typed".
  if (toType.contains("gain") && !gain && !none.contains("gain")) untyped.emplace_back("gain");
  if (toType.contains("offset") && !offset && !none.contains("offset")) untyped.emplace_back("offset");
  if (const auto name = readoutNumberMissingFor()) untyped.push_back("readout mode number for \"" + *name + "\"");
  if (!untyped.empty()) problems.push_back("needs its " + joinAnd(untyped) + " typed");
  if (problems.empty()) return std::nullopt;
  std::string out = problems.front();
  for (std::size_t i = 1; i < problems.size(); ++i) out += " and " + problems[i];
  return out;
}

std::string TransitBinning::label(std::int32_t n) {
  const std::string number = std::to_string(n);
  return number + "\u00D7" + number;
}

}  // namespace vesperline

std::size_t std::hash<vesperline::TransitDarkSet>::operator()(const vesperline::TransitDarkSet& d) const noexcept {
  using vesperline::hashCombine;
  const auto opt = [](const std::optional<std::int32_t>& v) { return v ? std::hash<std::int32_t>{}(*v) + 1 : 0; };
  // Set equality ignores member order, so the set hashes are order-free sums.
  const auto set = [](const vesperline::NameSet& s) {
    std::size_t h = 0;
    for (const auto& n : s.names()) h += std::hash<std::string>{}(n);
    return h;
  };
  std::size_t h = opt(d.gain);
  h = hashCombine(h, opt(d.offset));
  h = hashCombine(h, opt(d.readoutMode));
  h = hashCombine(h, opt(d.temperatureC));
  // Exposures are mixed in stored order, since equality compares them as a vector, where {60, 300}
  // and {300, 60} differ.
  for (std::int32_t e : d.exposures) h = hashCombine(h, std::hash<std::int32_t>{}(e));
  h = hashCombine(h, d.readoutModeName ? std::hash<std::string>{}(*d.readoutModeName) + 1 : 0);
  h = hashCombine(h, set(d.toType));
  h = hashCombine(h, set(d.none));
  return hashCombine(h, opt(d.binning));
}

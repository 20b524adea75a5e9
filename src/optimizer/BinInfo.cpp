/*
 * Builds the block sets, text forms, hashes and shared lists of the planner's time bins. A
 * BlockSet keeps the same members twice, as sorted indices and as bits, and the rank it derives
 * from the bits is the slot under which BinInfo::moonSeparationOf finds a block's separation.
 * makeBinList wraps each bin in its own shared pointer, and sameBins uses those pointers to
 * shorten comparisons.
 */
#include "optimizer/BinInfo.h"

#include <stdexcept>

#include "base/Doubles.h"
#include "support/text/NumberText.h"

namespace vesperline::optimizer {

BlockSet::BlockSet(std::vector<std::int32_t> indices) : indices_(std::move(indices)) {
  for (std::size_t i = 0; i < indices_.size(); ++i) {
    // Using <= against the previous index rejects duplicates as well as disorder, so back() below
    // is the largest index.
    if (indices_[i] < 0 || (i > 0 && indices_[i] <= indices_[i - 1])) {
      throw std::invalid_argument("block indices must be non-negative and strictly ascending");
    }
  }
  if (!indices_.empty()) {
    // A largest index of 70 needs 70 / 64 + 1 = 2 words; an empty set keeps none, and contains
    // then fails its size check.
    words_.assign(static_cast<std::size_t>(indices_.back()) / 64 + 1, 0);
    for (std::int32_t b : indices_) WordBits::set(words_.data(), b);
  }
}

std::int32_t BlockSet::rankOf(std::int32_t block) const {
  if (!contains(block)) return -1;
  const std::size_t word = WordBits::wordOf(block);
  std::int32_t rank = 0;
  // Counts the members below the block: whole words first, then the lower bits of its own word. In
  // {3, 64, 70}, block 70 gets 1 from word 0 and 1 from word 1, so rank 2, its position in
  // indices().
  for (std::size_t w = 0; w < word; ++w) rank += std::popcount(words_[w]);
  return rank + std::popcount(words_[word] & WordBits::maskBelow(block));
}

double BinInfo::raDegOf(const Target& target) const {
  return positions ? positions->raDegAt(target, epochSec) : target.dso.raDeg;
}

double BinInfo::decDegOf(const Target& target) const {
  return positions ? positions->decDegAt(target, epochSec) : target.dso.decDeg;
}

namespace {

std::string optionalText(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "null"; }

template <class T, class F>
std::string listText(const T& values, F&& format) {
  std::string s = "[";
  bool first = true;
  for (const auto& v : values) {
    if (!first) s += ", ";
    first = false;
    s += format(v);
  }
  return s + "]";
}

}  // namespace

std::string toString(const BinInfo& bin) {
  const auto number = [](double d) { return text::formatDouble(d); };
  std::string s = "BinInfo(epochSec=" + std::to_string(bin.epochSec);
  s += ", nightIdx=" + std::to_string(bin.nightIdx);
  s += ", cloudCoverPct=" + optionalText(bin.cloudCoverPct);
  s += ", seeingForecast=" + optionalText(bin.seeingForecast);
  s += ", transparencyForecast=" + optionalText(bin.transparencyForecast);
  s += ", validBlocks=" + listText(bin.validBlocks.indices(), [](std::int32_t b) { return std::to_string(b); });
  s += ", moonIllumination=" + number(bin.moonIllumination);
  s += ", moonAltDeg=" + number(bin.moonAltDeg);
  s += ", moonAgeDays=" + number(bin.moonAgeDays);
  s += ", moonSeparationDeg=" + listText(bin.moonSeparationDeg, number);
  s += ", targetHourAngleDeg=" + listText(bin.targetHourAngleDeg, number);
  s += ", isAstronomicallyDark=" + std::string(bin.isAstronomicallyDark ? "true" : "false");
  s += ", nightFullDarkSec=" + std::to_string(bin.nightFullDarkSec);
  // Shows only whether a table is present, not its contents.
  s += ", positions=" + std::string(bin.positions ? "TargetPositions" : "null");
  return s + ")";
}

BinList makeBinList(std::vector<BinInfo> bins) {
  auto list = std::make_shared<std::vector<BinRef>>();
  list->reserve(bins.size());
  for (auto& b : bins) list->push_back(std::make_shared<const BinInfo>(std::move(b)));
  return list;
}

bool sameBins(const BinList& a, const BinList& b) {
  if (!a || !b) return !a && !b;
  if (a == b) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    // Comparing pointers first spares the field-by-field comparison for bins that both lists
    // share.
    if (!((*a)[i] == (*b)[i] || *(*a)[i] == *(*b)[i])) return false;
  }
  return true;
}

}  // namespace vesperline::optimizer

std::size_t std::hash<vesperline::optimizer::BinInfo>::operator()(
    const vesperline::optimizer::BinInfo& b) const noexcept {
  return vesperline::hashFields(b.fields());
}

std::size_t std::hash<vesperline::optimizer::BlockSet>::operator()(
    const vesperline::optimizer::BlockSet& s) const noexcept {
  std::size_t h = s.size();
  // Only the indices are hashed, as equality ignores words_, which follows from them.
  for (std::int32_t i : s.indices()) h = vesperline::hashCombine(h, std::hash<std::int32_t>{}(i));
  return h;
}

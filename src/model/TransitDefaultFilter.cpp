#include "model/TransitDefaultFilter.h"

#include <algorithm>

#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeCategory.h"
#include "support/text/Utf8.h"

namespace vesperline {
namespace {

using CodePoints = std::u32string;

CodePoints decode(std::string_view s) {
  CodePoints out;
  for (std::size_t i = 0; i < s.size();) out.push_back(text::decodeUtf8(s, i));
  return out;
}

bool letterOrNumber(char32_t c) { return c != text::kMalformedUtf8 && (text::isLetter(c) || text::isNumber(c)); }

// One code point of the name against one (ASCII) code point of a band, ignoring case as
// Unicode does: the Kelvin sign reads as k, the long s as s.
bool sameIgnoringCase(char32_t nameCp, char32_t bandCp) {
  if (nameCp == bandCp) return true;
  if (nameCp == text::kMalformedUtf8) return false;
  std::string a;
  std::string b;
  text::appendUtf8(a, nameCp);
  text::appendUtf8(b, bandCp);
  return text::equalsIgnoreCase(a, b);
}

bool matchesAt(const CodePoints& name, std::size_t at, std::u32string_view literal) {
  if (at + literal.size() > name.size()) return false;
  for (std::size_t k = 0; k < literal.size(); ++k) {
    if (!sameIgnoringCase(name[at + k], literal[k])) return false;
  }
  return true;
}

bool asciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Whether a word ending before `end` may end there: no letter or digit follows, and no
// hyphen joined to a letter or digit, unless what follows the hyphen is the word "band".
bool wordEndsAt(const CodePoints& name, std::size_t end) {
  if (end < name.size() && letterOrNumber(name[end])) return false;
  if (end + 1 < name.size() && name[end] == U'-' && letterOrNumber(name[end + 1])) {
    const bool band = matchesAt(name, end + 1, U"band") && !(end + 5 < name.size() && letterOrNumber(name[end + 5]));
    if (!band) return false;
  }
  return true;
}

// A band as a word: one of the alternatives, then ASCII digits, standing on its own. The
// search is anywhere in the name.
bool holdsWord(std::string_view nameText, std::initializer_list<std::u32string_view> alternatives) {
  const CodePoints name = decode(nameText);
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (at > 0 && letterOrNumber(name[at - 1])) continue;
    for (const std::u32string_view literal : alternatives) {
      if (!matchesAt(name, at, literal)) continue;
      std::size_t end = at + literal.size();
      // Fewer digits than there are would leave a digit behind the word, so only the whole
      // run of digits can end it.
      while (end < name.size() && asciiDigit(name[end])) ++end;
      if (wordEndsAt(name, end)) return true;
    }
  }
  return false;
}

bool red(std::string_view name) { return holdsWord(name, {U"r'", U"rc", U"rj", U"red", U"r"}); }

}  // namespace

bool TransitDefaultFilter::readsAsRed(std::string_view name) { return red(name); }

int TransitDefaultFilter::nearness(std::string_view name) {
  if (holdsWord(name, {U"i'", U"ic", U"ij", U"ip", U"si", U"i", U"v", U"vj", U"rp", U"sr"})) return 0;
  if (holdsWord(name, {U"g'", U"gp", U"sg", U"g", U"b", U"bj"})) return 1;
  if (holdsWord(name, {U"u'", U"up", U"su", U"u", U"z'", U"zp", U"sz", U"z"})) return 2;
  return 3;
}

std::vector<std::string> TransitDefaultFilter::candidates(const std::vector<FilterDefinition>& registry) {
  std::vector<const FilterDefinition*> photometric;
  for (const FilterDefinition& f : registry) {
    if (f.role == FilterRole::PHOTOMETRIC) photometric.push_back(&f);
  }
  std::vector<std::string> out;
  const auto add = [&out](const std::string& name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (const FilterDefinition* f : photometric) {
    if (readsAsRed(f->name)) add(f->name);
  }
  std::vector<std::pair<int, const FilterDefinition*>> byNearness;
  for (const FilterDefinition* f : photometric) byNearness.emplace_back(nearness(f->name), f);
  std::stable_sort(byNearness.begin(), byNearness.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [n, f] : byNearness) add(f->name);
  for (const FilterDefinition& f : registry) {
    if (f.role == FilterRole::LUMINANCE) add(f.name);
  }
  for (const FilterDefinition& f : registry) {
    if (f.role == FilterRole::BROADBAND && readsAsRed(f.name)) add(f.name);
  }
  return out;
}

TransitDefaultFilter::Resolution TransitDefaultFilter::resolve(const std::vector<FilterDefinition>& registry) {
  Resolution r;
  r.candidates = candidates(registry);
  if (!r.candidates.empty()) r.filter = r.candidates.front();
  return r;
}

}  // namespace vesperline

/*
 * Loads a ledger of frames collected on earlier runs and works out how much exposure time it
 * credits to each target. Text is decoded into a ledger, which can be set aside whole for its
 * version or its config, then narrowed by night into entries from before tonight or entries of
 * tonight itself. What remains is matched to targets through `LedgerTargetIndex`, by id first and
 * by normalised name second, and summed in seconds per target and filter. The filters return new
 * ledgers and leave their input untouched, and the totals saturate instead of wrapping.
 */
#include "app/loader/CollectedFrames.h"

#include <algorithm>
#include <set>

#include "app/loader/LoaderLog.h"
#include "astronomy/NightCalculator.h"
#include "base/Saturate.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/text/UnicodeText.h"

namespace vesperline::loader {

const codec::RecordCodec<CollectedEntry>& CollectedEntry::codec() {
  static const codec::RecordCodec<CollectedEntry> c = [] {
    using E = CollectedEntry;
    // The optional members stay distinguishable from a zero or empty value, and later code depends
    // on it: `entrySeconds` computes the time itself when integrationSeconds is absent, and
    // `ownerOf` goes by name when targetId is.
    codec::RecordCodec<E> r("CollectedEntry");
    r.required("target", &E::target)
        .required("filter", &E::filter)
        .required("nightDate", &E::nightDate)
        .withDefault("count", &E::count)
        .withDefault("exposureSeconds", &E::exposureSeconds)
        .optional("integrationSeconds", &E::integrationSeconds)
        .optional("targetId", &E::targetId);
    return r;
  }();
  return c;
}

const codec::RecordCodec<CollectedLedger>& CollectedLedger::codec() {
  static const codec::RecordCodec<CollectedLedger> c = [] {
    using L = CollectedLedger;
    // Absence carries meaning for both optional members: without configIdentity `matchesConfig`
    // accepts the ledger for any config, and without nightInProgress `tonightOwned` returns no
    // entries.
    codec::RecordCodec<L> r("CollectedLedger");
    r.withDefault("version", &L::version)
        .withDefault("generatedAtUtc", &L::generatedAtUtc)
        .optional("configIdentity", &L::configIdentity)
        .withDefault("entries", &L::entries)
        .optional("nightInProgress", &L::nightInProgress);
    return r;
  }();
  return c;
}

CollectedLedger CollectedLedger::withEntries(std::vector<CollectedEntry> newEntries) const {
  // Copying the whole ledger first keeps its version, config identity and night marker through
  // filtering.
  CollectedLedger copy = *this;
  copy.entries = std::move(newEntries);
  return copy;
}

CollectedLedger decodeLedger(std::string_view text) {
  // Reading is tolerant at both stages, the parser through its lenient mode and the decoder by
  // taking quoted numbers and booleans, so a count written as "12" is read as 12. Parse and decode
  // errors pass to the caller.
  const json::Value tree = json::parse(text, json::ReadOptions{.lenient = true});
  codec::DecodeOptions options;
  options.quotedBooleans = true;
  options.quotedNumbers = true;
  return codec::decode<CollectedLedger>(tree, options);
}

CollectedLedger readLedgerFile(const std::filesystem::path& file) {
  // Ends with an open parenthesis that each handler below closes after the cause. File, parse and
  // decode errors all leave as LedgerFileError, so a caller has one type to catch and the message
  // names the file.
  const std::string prefix = "Collected-frames ledger '" + file.string() + "' could not be read (";
  std::string text;
  try {
    text = files::readInput(file);
  } catch (const files::FileError& e) {
    throw LedgerFileError(prefix + e.what() + ")");
  }
  try {
    return decodeLedger(text);
  } catch (const json::ParseError& e) {
    throw LedgerFileError(prefix + e.what() + ")");
  } catch (const codec::DecodeError& e) {
    throw LedgerFileError(prefix + e.what() + ")");
  }
}

LedgerVerdict usableOrEmpty(const CollectedLedger& ledger) {
  // Versions of 2 and above are rejected whole, not read in part; lower values pass. The second
  // value of the verdict is true only when the ledger was replaced by an empty one.
  if (ledger.version >= 2) {
    loaderWarn("Collected-frames ledger declares version " + std::to_string(ledger.version) +
                        " but this build understands at most 1 — ignoring it entirely. Every target will be "
                        "planned as though nothing has been collected, which may re-shoot frames you already "
                        "have.");
    return {CollectedLedger{}, true};
  }
  return {ledger, false};
}

LedgerVerdict matchesConfig(const CollectedLedger& ledger, const std::string& configFileCanonicalPath) {
  // A ledger that names no config cannot contradict this one, so it is used without a warning.
  if (!ledger.configIdentity) return {ledger, false};
  if (files::sameWindowsPath(*ledger.configIdentity, configFileCanonicalPath)) return {ledger, false};
  loaderWarn("Collected-frames ledger was accumulated against '" + *ledger.configIdentity +
                      "' but this run is planning '" + configFileCanonicalPath +
                      "' — ignoring the ledger rather than applying another project's counts to these targets.");
  return {CollectedLedger{}, true};
}

CollectedLedger applicableBefore(const CollectedLedger& ledger, const text::LocalDate& tonight) {
  if (ledger.entries.empty()) return ledger;
  std::vector<CollectedEntry> kept;
  std::size_t tonightOrLater = 0;
  for (const CollectedEntry& e : ledger.entries) {
    const auto date = text::parseLocalDate(e.nightDate);
    if (!date) {
      loaderWarn("Collected-frames entry for '" + e.target + "'/'" + e.filter + "' has an unparseable nightDate '" +
                          e.nightDate +
                          "' (not a calendar date written YYYY-MM-DD) — skipping it. Tonight's own progress is "
                          "tracked separately by the progress snapshot.");
      continue;
    }
    // The comparison is strict: with tonight the 10th, an entry of the 9th is kept, while those of
    // the 10th and 11th are only counted for the log line. Entries with an unreadable date were
    // skipped above and appear in neither number.
    if (*date < tonight) {
      kept.push_back(e);
    } else {
      ++tonightOrLater;
    }
  }
  if (tonightOrLater > 0) {
    loaderInfo("Collected-frames ledger: applying " + std::to_string(kept.size()) + " entr" +
                        (kept.size() == 1 ? "y" : "ies") + " from before " + tonight.text() + "; " +
                        std::to_string(tonightOrLater) +
                        " from tonight or later are not previous nights' (tonight's count only when the plugin "
                        "marks them complete).");
  }
  return ledger.withEntries(std::move(kept));
}

CollectedLedger tonightOwned(const CollectedLedger& ledger, const text::LocalDate& tonight) {
  const std::string tonightText = tonight.text();
  // The ledger's entries for tonight count only when it marks this very night. Dates are compared
  // as text here, so an entry must be written exactly as `tonight.text()` writes it.
  if (ledger.nightInProgress && *ledger.nightInProgress == tonightText) {
    std::vector<CollectedEntry> kept;
    for (const CollectedEntry& e : ledger.entries) {
      if (e.nightDate == tonightText) kept.push_back(e);
    }
    return ledger.withEntries(std::move(kept));
  }
  if (ledger.nightInProgress) {
    loaderInfo("Collected-frames ledger is marked complete for " + *ledger.nightInProgress + ", not " +
                        tonightText + " — tonight's frames are counted by the progress snapshot.");
  }
  // Reached when the marker is absent or names another night; the result is a default ledger, not
  // a filtered copy, so the version and identity are not kept.
  return CollectedLedger{};
}

bool reviewedDuringNight(const std::optional<std::string>& reviewedAtUtc, const text::LocalDate& tonight,
                         const Location& location, TwilightType twilightType) {
  if (!reviewedAtUtc) return false;
  const auto at = text::parseInstant(*reviewedAtUtc);
  if (!at) return false;
  // A review exactly at the start of the twilight range counts, and only that start is compared. A
  // missing or unreadable time has already given false.
  return at->epochSecond >= NightCalculator::twilightRange(tonight, location, twilightType).first;
}

// Trims the ends and turns each inner run of ASCII white space into one space, so "  M   31 "
// becomes "M 31". Letter case is kept, so names that differ in case remain different.
std::string normalizeTargetName(std::string_view raw) {
  const std::string_view name = text::trimBlank(raw);
  std::string out;
  out.reserve(name.size());
  bool inRun = false;
  for (const char c : name) {
    if (text::isAsciiSpace(c)) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return out;
}

LedgerTargetIndex LedgerTargetIndex::of(const std::vector<LedgerTarget>& targets) {
  std::vector<LedgerTarget> sorted = targets;
  // Schedulable targets go first because the loop below lets the first holder of an id or name
  // keep it. If two targets share an id, the schedulable one wins; the stable sort leaves ties to
  // the given order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const LedgerTarget& a, const LedgerTarget& b) { return a.schedulable && !b.schedulable; });
  LedgerTargetIndex index;
  for (const LedgerTarget& t : sorted) {
    if (t.targetId && !text::isBlank(*t.targetId) && !index.idPos_.contains(*t.targetId)) {
      index.idPos_.emplace(*t.targetId, index.byTargetId_.size());
      index.byTargetId_.emplace_back(*t.targetId, t);
    }
    // Only schedulable targets can be found by name; the others are reachable through their id
    // alone. The name is stored as given, so it must already have the form `normalizeTargetName`
    // produces, or lookups will miss it.
    if (t.schedulable && !index.namePos_.contains(t.normalizedName)) {
      index.namePos_.emplace(t.normalizedName, index.byName_.size());
      index.byName_.emplace_back(t.normalizedName, t);
    }
  }
  return index;
}

std::optional<LedgerTarget> LedgerTargetIndex::ownerOf(const std::optional<std::string>& targetId,
                                                       std::string_view targetName) const {
  // An id that is known settles the owner even if the name would lead elsewhere. A missing, blank
  // or unknown id falls through to the name.
  if (targetId && !text::isBlank(*targetId)) {
    const auto it = idPos_.find(*targetId);
    if (it != idPos_.end()) return byTargetId_[it->second].second;
  }
  const auto it = namePos_.find(normalizeTargetName(targetName));
  if (it != namePos_.end()) return byName_[it->second].second;
  return std::nullopt;
}

std::int32_t addSaturating(std::int32_t a, std::int32_t b) {
  // The sum is formed in 64 bits, where two 32-bit values cannot overflow, and capped afterwards:
  // 2147483647 plus 1 stays 2147483647.
  return capToInt32(static_cast<std::int64_t>(a) + static_cast<std::int64_t>(b));
}

std::int32_t entrySeconds(const CollectedEntry& e) {
  // A recorded integration time takes precedence over count times exposure, even when it is 0.
  // Negative values count as 0, so one bad row cannot reduce a total. Otherwise 20 frames of 300 s
  // give 6000.
  if (e.integrationSeconds) return std::max(*e.integrationSeconds, 0);
  const std::int64_t count = std::max(e.count, 0);
  const std::int64_t exposure = std::max(e.exposureSeconds, 0);
  return capToInt32(count * exposure);
}

std::int32_t demandSecondsFor(const CollectedLedger& ledger, const LedgerTargetIndex& index,
                              const LedgerTarget& owner, const std::string& filter) {
  std::int32_t sum = 0;
  for (const CollectedEntry& e : ledger.entries) {
    // The cheap filter test comes before the owner lookup, which normalises a name when the id
    // does not settle it. Filter names must match exactly.
    if (e.filter != filter) continue;
    const auto o = index.ownerOf(e);
    if (!o || !(*o == owner)) continue;
    sum = addSaturating(sum, entrySeconds(e));
  }
  return sum;
}

std::string tonightSubtractedLine(const std::string& displayName, const std::vector<CollectedEntry>& rows) {
  struct Group {
    std::string filter;
    std::int64_t frames = 0;
    std::int64_t seconds = 0;
  };
  std::vector<Group> groups;
  for (const CollectedEntry& row : rows) {
    Group* g = nullptr;
    for (Group& existing : groups) {
      // Groups keep the order in which their filters first appear. Rows of Ha 10 x 300 s, OIII 4 x
      // 600 s and Ha 5 x 300 s read "Ha 15 (4500 s), OIII 4 (2400 s)".
      if (existing.filter == row.filter) g = &existing;
    }
    // Growing the vector may move the groups, so the pointer is looked up afresh for each row and
    // not kept across rows.
    if (g == nullptr) g = &groups.emplace_back(Group{row.filter});
    g->frames += row.count;
    g->seconds += row.integrationSeconds ? std::int64_t{*row.integrationSeconds}
                                         : std::int64_t{row.count} * std::int64_t{row.exposureSeconds};
  }
  std::string joined;
  for (const Group& g : groups) {
    if (!joined.empty()) joined += ", ";
    joined += g.filter + " " + std::to_string(g.frames) + " (" + std::to_string(g.seconds) + " s)";
  }
  return "'" + displayName + "': tonight's frames subtracted per filter from the collected-frames ledger: " + joined +
         ".";
}

namespace {

// `keep` judges the owner found for an entry, or none. Names are normalised before duplicates are
// dropped, so "M  31" and "M 31" are reported once, in order of first appearance.
template <class Keep>
std::vector<std::string> distinctNames(const CollectedLedger& ledger, const LedgerTargetIndex& index, Keep keep) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const CollectedEntry& e : ledger.entries) {
    if (!keep(index.ownerOf(e))) continue;
    std::string name = normalizeTargetName(e.target);
    // `insert` copies the name into the set, so moving it into the result afterwards is sound.
    if (seen.insert(name).second) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace

std::vector<std::string> unmatchedTargets(const CollectedLedger& ledger, const LedgerTargetIndex& index) {
  // No owner means that neither the id nor the normalised name led to a target in the index.
  return distinctNames(ledger, index, [](const std::optional<LedgerTarget>& o) { return !o.has_value(); });
}

std::vector<std::string> targetsOutOfTonightsPlan(const CollectedLedger& ledger, const LedgerTargetIndex& index) {
  // Since the name index holds schedulable targets only, an entry gets here through its id.
  return distinctNames(ledger, index,
                       [](const std::optional<LedgerTarget>& o) { return o.has_value() && !o->schedulable; });
}

}  // namespace vesperline::loader

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/Site.h"
#include "model/TwilightRange.h"
#include "support/codec/Codec.h"
#include "support/text/Iso8601.h"

// The collected-frames ledger that the imaging plugin keeps beside NINA, and the rules
// that decide which of its frames count against which target. This system only reads
// the ledger; nothing here writes it.
namespace vesperline::loader {

// Frames of one target through one filter on one observing night, as the plugin
// recorded them. Names are kept exactly as written.
struct CollectedEntry {
  std::string target;
  std::string filter;
  std::string nightDate;  // YYYY-MM-DD as written, not checked here
  std::int32_t count = 0;
  std::int32_t exposureSeconds = 0;
  std::optional<std::int32_t> integrationSeconds;  // replaces count x exposureSeconds
  std::optional<std::string> targetId;

  static const codec::RecordCodec<CollectedEntry>& codec();
  friend bool operator==(const CollectedEntry& a, const CollectedEntry& b) { return codec().equal(a, b); }
};

// The whole ledger. Default-constructed it is the empty ledger: nothing collected.
struct CollectedLedger {
  std::int32_t version = 1;
  std::string generatedAtUtc;
  std::optional<std::string> configIdentity;  // absent: belongs to any config
  std::vector<CollectedEntry> entries;
  std::optional<std::string> nightInProgress;  // the night the plugin marked complete

  // A copy holding `newEntries`, every other field kept.
  CollectedLedger withEntries(std::vector<CollectedEntry> newEntries) const;
  bool isEmptyLedger() const { return *this == CollectedLedger{}; }

  static const codec::RecordCodec<CollectedLedger>& codec();
  friend bool operator==(const CollectedLedger& a, const CollectedLedger& b) { return codec().equal(a, b); }
};

// A ledger file that cannot be used. The message names the file and, for a syntax
// error, the line and column; it never quotes the file's content.
class LedgerFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes ledger text with the lenient reader (unquoted keys and values, quoted numbers
// and booleans). Throws json::ParseError or codec::DecodeError.
CollectedLedger decodeLedger(std::string_view text);
// Reads and decodes the file. Throws LedgerFileError ("Collected-frames ledger '<file>'
// could not be read (<reason>)"), with the line and column of a syntax error.
CollectedLedger readLedgerFile(const std::filesystem::path& file);

// The result of a rule that either keeps a ledger or sets it aside.
struct LedgerVerdict {
  CollectedLedger ledger;
  bool dropped = false;  // the empty ledger stands in for the one given
};

// A ledger of version 2 or more is set aside whole, with a warning.
LedgerVerdict usableOrEmpty(const CollectedLedger& ledger);
// A ledger accumulated against another config file is set aside, with a warning. A
// ledger without configIdentity belongs to any config.
LedgerVerdict matchesConfig(const CollectedLedger& ledger, const std::string& configFileCanonicalPath);
// The entries dated (strict YYYY-MM-DD) before tonight. Unparseable dates are warned
// and left out; an information line counts the entries dated tonight or later.
CollectedLedger applicableBefore(const CollectedLedger& ledger, const text::LocalDate& tonight);
// Tonight's entries when the ledger marks tonight complete (nightInProgress equal to
// tonight's text), else the empty ledger (with a note when another night is marked).
CollectedLedger tonightOwned(const CollectedLedger& ledger, const text::LocalDate& tonight);
// Whether a target reviewed at `reviewedAtUtc` was reviewed during tonight: at or after
// tonight's dusk; false when absent or not an instant.
bool reviewedDuringNight(const std::optional<std::string>& reviewedAtUtc, const text::LocalDate& tonight,
                         const Location& location, TwilightType twilightType);

// Trims white space (the no-break spaces included) and folds every inner run of space,
// tab, LF, VT, FF or CR into one space; letter case is kept.
std::string normalizeTargetName(std::string_view name);

// A config target as the ledger rules see it.
struct LedgerTarget {
  std::string normalizedName;
  std::optional<std::string> targetId;
  bool schedulable = false;

  friend bool operator==(const LedgerTarget&, const LedgerTarget&) = default;
};

// Finds the config target that owns a ledger entry: by target id first (any target,
// planned or not), then by normalized name (planned targets only).
class LedgerTargetIndex {
 public:
  LedgerTargetIndex() = default;
  // Planned targets first (stable); the first target of an id or a name wins.
  static LedgerTargetIndex of(const std::vector<LedgerTarget>& targets);

  std::optional<LedgerTarget> ownerOf(const std::optional<std::string>& targetId, std::string_view targetName) const;
  std::optional<LedgerTarget> ownerOf(const CollectedEntry& entry) const {
    return ownerOf(entry.targetId, entry.target);
  }

  const std::vector<std::pair<std::string, LedgerTarget>>& byTargetId() const { return byTargetId_; }
  const std::vector<std::pair<std::string, LedgerTarget>>& byName() const { return byName_; }

  friend bool operator==(const LedgerTargetIndex&, const LedgerTargetIndex&) = default;

 private:
  std::vector<std::pair<std::string, LedgerTarget>> byTargetId_;  // insertion order
  std::vector<std::pair<std::string, LedgerTarget>> byName_;
  std::map<std::string, std::size_t> idPos_;
  std::map<std::string, std::size_t> namePos_;
};

// What one entry is worth: integrationSeconds when present, else count x
// exposureSeconds (64-bit), each negative value counting as 0, capped at 2147483647.
std::int32_t entrySeconds(const CollectedEntry& entry);
// The seconds the ledger holds for `owner` through `filter` (exact name). The sum
// saturates at 2147483647 instead of wrapping.
std::int32_t demandSecondsFor(const CollectedLedger& ledger, const LedgerTargetIndex& index,
                              const LedgerTarget& owner, const std::string& filter);
// The run-diagnostics line for tonight's ledger frames taken off one target's demand:
// frames and seconds per filter in first-seen order, as the rows hold them (no cap, no
// floor). Sums are taken in 64 bits, so no large ledger wraps them.
std::string tonightSubtractedLine(const std::string& displayName, const std::vector<CollectedEntry>& rows);
// Normalized names of entries without an owner, distinct, in order of first appearance.
std::vector<std::string> unmatchedTargets(const CollectedLedger& ledger, const LedgerTargetIndex& index);
// Normalized names of entries owned by a target that is not planned tonight.
std::vector<std::string> targetsOutOfTonightsPlan(const CollectedLedger& ledger, const LedgerTargetIndex& index);

// a + b for non-negative a and b, stopping at 2147483647.
std::int32_t addSaturating(std::int32_t a, std::int32_t b);

}  // namespace vesperline::loader

// Feeds arbitrary bytes to the collected-frames ledger reader, then runs every crediting
// rule over what it accepts. Refusals must be parse or decode errors; an accepted ledger
// must encode and read back to itself, and no rule may overflow or crash on it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/loader/CollectedFrames.h"
#include "support/json/Json.h"
#include "support/log/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesperline;
  using namespace vesperline::loader;
  static const bool quiet = [] {
    log::setLevel("Vesperline", log::Level::OFF);
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CollectedLedger ledger;
  try {
    ledger = decodeLedger(text);
  } catch (const json::ParseError&) {
    return 0;
  } catch (const codec::DecodeError&) {
    return 0;
  }
  const std::string written = json::writeCompact(codec::encode(ledger));
  if (!(decodeLedger(written) == ledger)) __builtin_trap();

  const text::LocalDate tonight{2025, 1, 10};
  const CollectedLedger usable = usableOrEmpty(ledger).ledger;
  const CollectedLedger matched = matchesConfig(usable, "C:\\Astro\\session.json").ledger;
  const CollectedLedger previous = applicableBefore(matched, tonight);
  const CollectedLedger tonights = tonightOwned(matched, tonight);
  std::vector<LedgerTarget> targets;
  for (const CollectedEntry& e : ledger.entries) {
    targets.push_back({normalizeTargetName(e.target), e.targetId, e.count % 2 == 0});
    if (targets.size() >= 8) break;
  }
  const LedgerTargetIndex index = LedgerTargetIndex::of(targets);
  for (const LedgerTarget& t : targets) {
    for (const CollectedEntry& e : ledger.entries) {
      if (demandSecondsFor(previous, index, t, e.filter) < 0) __builtin_trap();
      if (demandSecondsFor(tonights, index, t, e.filter) < 0) __builtin_trap();
    }
  }
  (void)unmatchedTargets(matched, index);
  (void)targetsOutOfTonightsPlan(matched, index);
  return 0;
}

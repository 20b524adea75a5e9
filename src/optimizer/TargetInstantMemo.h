#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vesperline::optimizer {

// Answers that depend only on an owner, a target and an instant, kept in a table of
// ENTRIES places (a power of two), each holding the last answer whose key fell on it.
// The schedules of one population put slots and frames at the same instants over and
// over, so an answer worth an altitude is mostly found again. `owner` tells apart the
// users of one table (0 when it has only one); an empty place matches no key a run
// makes (no instant is the lowest 64-bit number).
template <class Value, std::size_t ENTRIES>
class TargetInstantMemo {
  static_assert(std::has_single_bit(ENTRIES), "ENTRIES must be a power of two");

 public:
  // The answer for the key, from `compute()` when the table does not hold it.
  template <class Compute>
  const Value& get(std::uint64_t owner, std::int32_t target, std::int64_t epochSec, Compute compute) {
    const std::uint64_t key = (static_cast<std::uint64_t>(epochSec) * 0x9e3779b97f4a7c15ULL) ^
                              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(target)) << 32) ^ owner;
    Entry& e = entries_[(key * 0xff51afd7ed558ccdULL) >> (64 - std::countr_zero(ENTRIES))];
    if (e.owner != owner || e.epochSec != epochSec || e.target != target) e = Entry{owner, epochSec, target, compute()};
    return e.value;
  }

 private:
  struct Entry {
    std::uint64_t owner = 0;
    std::int64_t epochSec = std::numeric_limits<std::int64_t>::min();
    std::int32_t target = 0;
    Value value{};
  };
  std::vector<Entry> entries_ = std::vector<Entry>(ENTRIES);
};

}  // namespace vesperline::optimizer

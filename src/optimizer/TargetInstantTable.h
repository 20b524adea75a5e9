#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "optimizer/BinInfo.h"

namespace vesperline::optimizer {

// Answers that depend only on a target and an instant, kept for every thread of a solve
// in one table: the schedules of a population put slots and frames at the same instants
// over and over, on whichever thread evaluates them, so an answer worth an altitude is
// mostly found again, and once found by one thread is there for all.
//
// A table of places, each holding the last answer whose key fell on it. Laid out by the
// run's bins, a target's places for one stretch of time (a quantum, a power of two of
// seconds within a bin) sit side by side, the target's quanta in time order: the lookups
// of one lock (one target, instants walking forward) stay within a few cache lines, and
// pairs of target and time no schedule visits are never loaded. A key outside the bins,
// or of a target past those laid out, and every key of a table given only its size,
// takes a place by its hash. Any thread may read and fill it at once, without a lock: a place is written
// under its sequence number (odd while a writer is at it, and a reader that saw it change
// takes nothing), and a thread that finds its place being written computes the answer
// and leaves the place alone. As an answer depends on nothing but its key, whichever
// thread fills a place, and in whatever order, every caller gets the same bits.
template <class Value>
class TargetInstantTable {
  static_assert(std::is_trivially_copyable_v<Value> && sizeof(Value) % sizeof(std::uint64_t) == 0,
                "Value is kept as whole 64-bit words");
  static constexpr std::size_t WORDS = sizeof(Value) / sizeof(std::uint64_t);
  using Words = std::array<std::uint64_t, WORDS>;

  // A place's fields are ordered against its sequence number by two fences. The thread
  // sanitizer does not follow fences: under it every field is read with acquire and
  // written with release instead, which orders the same and which it does follow.
#if defined(__SANITIZE_THREAD__)
  static constexpr bool ORDERED_FIELDS = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  static constexpr bool ORDERED_FIELDS = true;
#else
  static constexpr bool ORDERED_FIELDS = false;
#endif
#else
  static constexpr bool ORDERED_FIELDS = false;
#endif
  static constexpr std::memory_order FIELD_LOAD = ORDERED_FIELDS ? std::memory_order_acquire : std::memory_order_relaxed;
  static constexpr std::memory_order FIELD_STORE = ORDERED_FIELDS ? std::memory_order_release : std::memory_order_relaxed;

 public:
  // The most places a table takes (8 MiB of two-word answers): a session large enough
  // to want more shares them.
  static constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 18;

  // `entries` is rounded up to a power of two, held to 2..MAX_ENTRIES; keys take their
  // places by hash.
  explicit TargetInstantTable(std::size_t entries)
      : shift_(64 - std::countr_zero(std::bit_ceil(std::clamp<std::size_t>(entries, 2, MAX_ENTRIES)))),
        places_(std::size_t{1} << (64 - shift_)),
        entries_(std::make_unique<Entry[]>(places_)) {}

  // Laid out for `targets` targets over the bins, `binSec` long, with
  // `placesPerTargetBin` places (at least 2) for each target in each bin; by hash alone
  // when that would take more than MAX_ENTRIES places.
  TargetInstantTable(std::size_t targets, const std::vector<BinRef>& bins, std::int64_t binSec,
                     std::size_t placesPerTargetBin)
      : TargetInstantTable(2) {
    if (bins.empty() || targets == 0 || binSec <= 0) return;
    const int quantumShift = std::bit_width(static_cast<std::uint64_t>(binSec)) - 1;
    const auto [first, last] = std::minmax_element(
        bins.begin(), bins.end(), [](const BinRef& a, const BinRef& b) { return a->epochSec < b->epochSec; });
    const std::int64_t origin = (*first)->epochSec;
    const std::int64_t span = (*last)->epochSec + binSec - origin;
    std::vector<std::int32_t> quantumIndex(static_cast<std::size_t>((span - 1) >> quantumShift) + 1, -1);
    std::int32_t quanta = 0;
    for (const BinRef& bin : bins) {
      const std::int64_t from = bin->epochSec - origin;
      for (std::int64_t q = from >> quantumShift; q <= (from + binSec - 1) >> quantumShift; ++q) {
        if (quantumIndex[static_cast<std::size_t>(q)] < 0) quantumIndex[static_cast<std::size_t>(q)] = quanta++;
      }
    }
    const int waysShift = std::countr_zero(std::bit_ceil(std::max<std::size_t>(placesPerTargetBin, 2)));
    const std::size_t laidOut = (targets * static_cast<std::size_t>(quanta)) << waysShift;
    if (laidOut > MAX_ENTRIES) {
      *this = TargetInstantTable(placesPerTargetBin * targets * bins.size());
      return;
    }
    // Keys outside the layout hash into the largest power of two of its places.
    shift_ = 64 - std::countr_zero(std::bit_floor(laidOut));
    places_ = laidOut;
    entries_ = std::make_unique<Entry[]>(laidOut);
    origin_ = origin;
    quantumShift_ = quantumShift;
    quantumIndex_ = std::move(quantumIndex);
    quanta_ = static_cast<std::size_t>(quanta);
    targets_ = targets;
    waysShift_ = waysShift;
  }

  std::size_t size() const { return places_; }

  // The answer for the key, from `compute()` when the table does not hold it.
  template <class Compute>
  Value get(std::int32_t target, std::int64_t epochSec, Compute compute) const {
    Entry& e = placeOf(target, epochSec);
    std::uint32_t sequence = e.sequence.load(std::memory_order_acquire);
    if ((sequence & 1U) == 0 && e.target.load(FIELD_LOAD) == target && e.epochSec.load(FIELD_LOAD) == epochSec) {
      Words words;
      for (std::size_t i = 0; i < WORDS; ++i) words[i] = e.words[i].load(FIELD_LOAD);
      if constexpr (!ORDERED_FIELDS) std::atomic_thread_fence(std::memory_order_acquire);
      if (e.sequence.load(std::memory_order_relaxed) == sequence) return std::bit_cast<Value>(words);
    }
    const Value value = compute();
    if ((sequence & 1U) == 0 &&
        e.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed)) {
      if constexpr (!ORDERED_FIELDS) std::atomic_thread_fence(std::memory_order_release);
      e.target.store(target, FIELD_STORE);
      e.epochSec.store(epochSec, FIELD_STORE);
      const auto words = std::bit_cast<Words>(value);
      for (std::size_t i = 0; i < WORDS; ++i) e.words[i].store(words[i], FIELD_STORE);
      e.sequence.store(sequence + 2, std::memory_order_release);
    }
    return value;
  }

  // Starts loading the key's place into the cache: a caller with several keys to look up
  // asks for the later ones while it reads the earlier, so their misses overlap.
  void prefetch(std::int32_t target, std::int64_t epochSec) const {
    __builtin_prefetch(&placeOf(target, epochSec));
  }

  // Whether the key takes its place by the bins' layout rather than by its hash.
  bool laidOut(std::int32_t target, std::int64_t epochSec) const { return quantumOf(target, epochSec) >= 0; }

 private:
  // An empty place matches no key a run makes (no instant is the lowest 64-bit number).
  // Places are a power of two of bytes, aligned to their size (the array too), so none
  // straddles two cache lines.
  struct alignas(std::bit_ceil(sizeof(std::uint64_t) * (WORDS + 2))) Entry {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::int32_t> target{0};
    std::atomic<std::int64_t> epochSec{std::numeric_limits<std::int64_t>::min()};
    std::array<std::atomic<std::uint64_t>, WORDS> words{};
  };

  // The key's quantum among the bins' (see the class comment), or -1.
  std::int64_t quantumOf(std::int32_t target, std::int64_t epochSec) const {
    const std::uint64_t q =
        (static_cast<std::uint64_t>(epochSec) - static_cast<std::uint64_t>(origin_)) >> quantumShift_;
    if (q >= quantumIndex_.size() || static_cast<std::uint32_t>(target) >= targets_) return -1;
    return quantumIndex_[q];
  }

  Entry& placeOf(std::int32_t target, std::int64_t epochSec) const {
    const std::uint64_t key = (static_cast<std::uint64_t>(epochSec) * 0x9e3779b97f4a7c15ULL) ^
                              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(target)) << 32);
    const std::int64_t quantum = quantumOf(target, epochSec);
    // Within a target's quantum, a key's place is taken by the top bits of its hash.
    const std::size_t i =
        quantum >= 0 ? ((static_cast<std::size_t>(target) * quanta_ + static_cast<std::size_t>(quantum)) << waysShift_) +
                           static_cast<std::size_t>(key >> (64 - waysShift_))
                     : static_cast<std::size_t>((key * 0xff51afd7ed558ccdULL) >> shift_);
    return entries_[i];
  }

  int shift_;
  std::size_t places_;
  std::unique_ptr<Entry[]> entries_;
  // The bins' layout: quanta of 2^quantumShift_ seconds from origin_, each with its
  // index among the quanta a bin covers (or -1); per target quanta_ runs of 2^waysShift_
  // places.
  std::int64_t origin_ = 0;
  int quantumShift_ = 0;
  std::vector<std::int32_t> quantumIndex_;
  std::size_t quanta_ = 0;
  std::size_t targets_ = 0;
  int waysShift_ = 1;
};

}  // namespace vesperline::optimizer

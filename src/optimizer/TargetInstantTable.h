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

namespace vesperline::optimizer {

// Answers that depend only on a target and an instant, kept for every thread of a solve
// in one table: the schedules of a population put slots and frames at the same instants
// over and over, on whichever thread evaluates them, so an answer worth an altitude is
// mostly found again, and once found by one thread is there for all.
//
// A table of `entries` places (a power of two), each holding the last answer whose key
// fell on it. Any thread may read and fill it at once, without a lock: a place is written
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

  // `entries` is rounded up to a power of two, held to 2..MAX_ENTRIES.
  explicit TargetInstantTable(std::size_t entries)
      : shift_(64 - std::countr_zero(std::bit_ceil(std::clamp<std::size_t>(entries, 2, MAX_ENTRIES)))),
        entries_(std::make_unique<Entry[]>(std::size_t{1} << (64 - shift_))) {}

  std::size_t size() const { return std::size_t{1} << (64 - shift_); }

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

 private:
  // An empty place matches no key a run makes (no instant is the lowest 64-bit number).
  struct Entry {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::int32_t> target{0};
    std::atomic<std::int64_t> epochSec{std::numeric_limits<std::int64_t>::min()};
    std::array<std::atomic<std::uint64_t>, WORDS> words{};
  };

  Entry& placeOf(std::int32_t target, std::int64_t epochSec) const {
    const std::uint64_t key = (static_cast<std::uint64_t>(epochSec) * 0x9e3779b97f4a7c15ULL) ^
                              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(target)) << 32);
    return entries_[(key * 0xff51afd7ed558ccdULL) >> shift_];
  }

  int shift_;
  std::unique_ptr<Entry[]> entries_;
};

}  // namespace vesperline::optimizer

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "geneloom/dicewell/RandomNumberGenerator.h"

namespace dicewell {

// MT19937 (Matsumoto & Nishimura 1998): 32-bit outputs, period 2^19937 - 1, seeded with
// the init_genrand recurrence. The raw output sequence equals the reference genrand_int32
// after init_genrand(low 32 bits of the seed); the higher-level draws below are built
// from raw draws in a fixed order, and that order is what seeded runs reproduce.
//
// Not thread-safe: one instance per thread. Copying a generator copies its position.
class MersenneTwisterFast final : public RandomNumberGenerator {
 public:
  // Seeded with defaultSeed(): differs for every instance made in the process.
  MersenneTwisterFast();
  // Only the low 32 bits of `seed` reach the state: 5 and 5 + 2^32 give one sequence.
  explicit MersenneTwisterFast(std::int64_t seed);

  // Restarts the sequence exactly as a new generator with `seed` would, dropping a
  // cached Gaussian.
  void setSeed(std::int64_t seed);

  // Two draws: a = first >> 6 (26 bits), b = second >> 5 (27 bits); (a * 2^27 + b) / 2^53.
  // Defined here so that callers holding the concrete type get it inlined.
  double nextDouble() override {
    if (mti_ <= N - 2) {
      const double u = doubleOf(out_[static_cast<std::size_t>(mti_)], out_[static_cast<std::size_t>(mti_ + 1)]);
      mti_ += 2;
      return u;
    }
    const std::uint32_t first = nextTemperedInt();
    return doubleOf(first, nextTemperedInt());
  }

  // Bulk forms of nextDouble for loops over many loci: the same values, the same draws
  // and the same state afterwards as calling nextDouble one value at a time.
  //
  // Fills `out` in order.
  void nextDoubles(std::span<double> out);
  // Draws at most `limit` values and stops right after the first one that is at most
  // `threshold`; returns how many were drawn before that one, or `limit` when none was.
  std::size_t skipDoublesAbove(double threshold, std::size_t limit);

  // Marsaglia's polar method on two nextDouble values (four draws per attempt, pairs
  // with s outside (0, 1) rejected); the second value of a pair is cached and returned
  // by the next call without drawing.
  double nextGaussian() override;
  // n a power of two: the top bits of one draw. Otherwise rejection sampling on 31-bit
  // draws so every value is equally likely. Fails with "n must be positive, got: <n>"
  // for n <= 0, before drawing.
  std::int32_t nextInt(std::int32_t n) override;
  // Two draws hi, lo taken as signed 32-bit values: hi * 2^32 + lo, lo sign-extended
  // (added, not OR-ed), wrapping in 64 bits.
  std::int64_t nextLong() override;

  // One raw tempered 32-bit draw (genrand_int32).
  std::uint32_t nextTemperedInt() {
    if (mti_ >= N) generateBlock();
    return out_[static_cast<std::size_t>(mti_++)];
  }

  // The next default seed: (an atomic per-process counter x 0x9E3779B97F4A7C15) XOR the
  // monotonic nanoseconds since the first use of this type. Not reproducible.
  static std::int64_t defaultSeed();

  static constexpr int N = 624;
  static constexpr int M = 397;

 private:
  // The 53-bit integer of a double's two words, and the double itself.
  static std::uint64_t integerOf(std::uint64_t first, std::uint64_t second) {
    return ((first >> 6) << 27) + (second >> 5);
  }
  static double doubleOf(std::uint64_t first, std::uint64_t second) {
    return static_cast<double>(integerOf(first, second)) / 9007199254740992.0;
  }

  // Twists the state to its next block and tempers the whole block into out_ at once
  // (both loops vectorise), so a draw is a load.
  void generateBlock();

  std::array<std::uint32_t, N> mt_{};
  std::array<std::uint32_t, N> out_{};  // the tempered outputs of the current block
  std::int32_t mti_ = N + 1;            // next index into out_; N or more: block used up
  double nextNextGaussian_ = 0.0;
  bool haveNextNextGaussian_ = false;
};

}  // namespace dicewell

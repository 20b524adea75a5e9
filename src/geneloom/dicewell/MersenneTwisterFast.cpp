#include "geneloom/dicewell/MersenneTwisterFast.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace dicewell {

namespace {

constexpr std::uint32_t MATRIX_A = 0x9908B0DFu;
constexpr std::uint32_t UPPER_MASK = 0x80000000u;
constexpr std::uint32_t LOWER_MASK = 0x7FFFFFFFu;
constexpr std::uint32_t TEMPERING_MASK_B = 0x9D2C5680u;
constexpr std::uint32_t TEMPERING_MASK_C = 0xEFC60000u;
constexpr std::uint32_t SEED_MULTIPLIER = 1812433253u;
constexpr std::uint64_t DEFAULT_SEED_MULTIPLIER = 0x9E3779B97F4A7C15ull;

std::atomic<std::int64_t> seedCounter{0};

std::chrono::steady_clock::time_point seedOrigin() {
  static const auto origin = std::chrono::steady_clock::now();
  return origin;
}

// Forces the origin mark when the library is loaded, so it is taken once, early.
const auto seedOriginMark = seedOrigin();

}  // namespace

MersenneTwisterFast::MersenneTwisterFast() : MersenneTwisterFast(defaultSeed()) {}

MersenneTwisterFast::MersenneTwisterFast(std::int64_t seed) { setSeed(seed); }

void MersenneTwisterFast::setSeed(std::int64_t seed) {
  haveNextNextGaussian_ = false;
  nextNextGaussian_ = 0.0;
  mt_.fill(0u);
  mt_[0] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seed) & 0xFFFFFFFFull);
  for (int i = 1; i < N; ++i) {
    const std::uint32_t prev = mt_[static_cast<std::size_t>(i - 1)];
    mt_[static_cast<std::size_t>(i)] = SEED_MULTIPLIER * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
  }
  mti_ = N;
}

namespace {

// One step of the twist: the upper bit of `current`, the lower bits of `next`, mixed into
// `far`. The matrix term is selected without a table so the loops vectorise.
inline std::uint32_t twist(std::uint32_t current, std::uint32_t next, std::uint32_t far) {
  const std::uint32_t y = (current & UPPER_MASK) | (next & LOWER_MASK);
  return far ^ (y >> 1) ^ ((0u - (y & 1u)) & MATRIX_A);
}

// Twisting and tempering a block is plain 32-bit integer work written so the compiler
// vectorises it. (No per-processor clones: the load-time resolver they need breaks under
// the thread sanitizer and does not exist on the Windows target.)
void twistAndTemper(std::uint32_t* __restrict mt, std::uint32_t* __restrict out) {
  constexpr int n = MersenneTwisterFast::N;
  constexpr int m = MersenneTwisterFast::M;
  for (int kk = 0; kk < n - m; ++kk) mt[kk] = twist(mt[kk], mt[kk + 1], mt[kk + m]);
  for (int kk = n - m; kk < n - 1; ++kk) mt[kk] = twist(mt[kk], mt[kk + 1], mt[kk + (m - n)]);
  mt[n - 1] = twist(mt[n - 1], mt[0], mt[m - 1]);
  for (int i = 0; i < n; ++i) {
    std::uint32_t y = mt[i];
    y ^= y >> 11;
    y ^= (y << 7) & TEMPERING_MASK_B;
    y ^= (y << 15) & TEMPERING_MASK_C;
    y ^= y >> 18;
    out[i] = y;
  }
}

}  // namespace

void MersenneTwisterFast::generateBlock() {
  twistAndTemper(mt_.data(), out_.data());
  mti_ = 0;
}

void MersenneTwisterFast::nextDoubles(std::span<double> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (mti_ > N - 2) {  // at most one word left in this block
      out[done++] = nextDouble();
      continue;
    }
    const std::size_t take = std::min(static_cast<std::size_t>(N - mti_) / 2, out.size() - done);
    const std::uint32_t* words = out_.data() + mti_;
    for (std::size_t j = 0; j < take; ++j) out[done + j] = doubleOf(words[2 * j], words[2 * j + 1]);
    mti_ += static_cast<std::int32_t>(2 * take);
    done += take;
  }
}

std::size_t MersenneTwisterFast::skipDoublesAbove(double threshold, std::size_t limit) {
  // A double is k / 2^53 for the 53-bit integer k its two words make, and scaling both
  // sides by 2^53 is exact, so u <= threshold is k <= threshold * 2^53: an integer
  // comparison with the largest k that passes (none for NaN or a negative threshold).
  constexpr double scale = 9007199254740992.0;  // 2^53
  const double scaled = threshold * scale;
  const bool anyPasses = scaled >= 0.0;
  const std::uint64_t largest =
      !anyPasses ? 0 : scaled >= scale ? ~std::uint64_t{0} : static_cast<std::uint64_t>(scaled);
  std::size_t drawn = 0;
  while (drawn < limit) {
    if (mti_ > N - 2) {  // at most one word left in this block
      if (nextDouble() <= threshold) return drawn;
      ++drawn;
      continue;
    }
    const std::size_t take = std::min(static_cast<std::size_t>(N - mti_) / 2, limit - drawn);
    const std::uint32_t* words = out_.data() + mti_;
    for (std::size_t j = anyPasses ? 0 : take; j < take; ++j) {
      if (integerOf(words[2 * j], words[2 * j + 1]) <= largest) {
        mti_ += static_cast<std::int32_t>(2 * (j + 1));
        return drawn + j;
      }
    }
    mti_ += static_cast<std::int32_t>(2 * take);
    drawn += take;
  }
  return limit;
}

double MersenneTwisterFast::nextGaussian() {
  if (haveNextNextGaussian_) {
    haveNextNextGaussian_ = false;
    return nextNextGaussian_;
  }
  double x1 = 0.0;
  double x2 = 0.0;
  double s = 0.0;
  do {
    const double d1 = nextDouble();
    const double d2 = nextDouble();
    x1 = 2 * d1 - 1;
    x2 = 2 * d2 - 1;
    s = x1 * x1 + x2 * x2;
  } while (s >= 1 || s == 0);
  const double m = std::sqrt(-2 * std::log(s) / s);
  nextNextGaussian_ = x2 * m;
  haveNextNextGaussian_ = true;
  return x1 * m;
}

std::int32_t MersenneTwisterFast::nextInt(std::int32_t n) {
  if (n <= 0) throw std::invalid_argument("n must be positive, got: " + std::to_string(n));
  if ((n & -n) == n) {
    const std::int64_t bits = static_cast<std::int64_t>(nextTemperedInt() >> 1);
    return static_cast<std::int32_t>((static_cast<std::int64_t>(n) * bits) >> 31);
  }
  while (true) {
    const std::int64_t bits = static_cast<std::int64_t>(nextTemperedInt() >> 1);
    const std::int64_t val = bits % n;
    // The last, incomplete block of 2^31 is rejected: there bits - val + (n - 1) would
    // pass the largest 32-bit signed value.
    if (bits - val + (n - 1) <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(val);
  }
}

std::int64_t MersenneTwisterFast::nextLong() {
  const std::uint64_t hi = nextTemperedInt();
  const std::int64_t lo = static_cast<std::int32_t>(nextTemperedInt());
  // Wrapping arithmetic in unsigned 64 bits; the conversion back is modular.
  return static_cast<std::int64_t>((hi << 32) + static_cast<std::uint64_t>(lo));
}

std::int64_t MersenneTwisterFast::defaultSeed() {
  const std::int64_t c = seedCounter.fetch_add(1) + 1;
  const auto elapsed = std::chrono::steady_clock::now() - seedOrigin();
  // A steady clock never runs backwards and 64-bit nanoseconds last 292 years, so the
  // count stays in range; clamp anyway rather than trust the clock.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  const std::int64_t t = ns < 0 ? 0 : static_cast<std::int64_t>(ns);
  const std::uint64_t mixed = static_cast<std::uint64_t>(c) * DEFAULT_SEED_MULTIPLIER;
  return static_cast<std::int64_t>(mixed ^ static_cast<std::uint64_t>(t));
}

}  // namespace dicewell

#pragma once

#include <cstdint>

// dicewell: the random numbers of the genetic-algorithm library. Randomness is always
// passed in explicitly; there is no process-wide generator.
namespace dicewell {

// The draws the genetic-algorithm components use. An instance serves one thread at a
// time; every component that draws holds the stream it draws from.
class RandomNumberGenerator {
 public:
  virtual ~RandomNumberGenerator() = default;

  // Uniform in [0, 1): 0.0 possible, 1.0 never.
  virtual double nextDouble() = 0;
  // Standard normal.
  virtual double nextGaussian() = 0;
  // Uniform in [0, n); n must be positive (std::invalid_argument otherwise).
  virtual std::int32_t nextInt(std::int32_t n) = 0;
  // Uniform over all 64-bit values.
  virtual std::int64_t nextLong() = 0;

 protected:
  RandomNumberGenerator() = default;
  RandomNumberGenerator(const RandomNumberGenerator&) = default;
  RandomNumberGenerator& operator=(const RandomNumberGenerator&) = default;
};

}  // namespace dicewell

#pragma once

#include <cstddef>
#include <cstdint>

// The hot path's small vocabulary: our 32-bit indices (targets, blocks, filters, bins)
// as container positions, sets of indices as bits in 64-bit words, and the threshold
// below which a plan's remaining frames count as done.
namespace vesperline::optimizer {

// An index (never negative where used) as a container position.
constexpr std::size_t u(std::int32_t i) { return static_cast<std::size_t>(i); }

// Index i as a bit of an array of 64-bit words: word i / 64, bit i % 64.
namespace WordBits {

constexpr std::size_t wordOf(std::int32_t i) { return u(i) >> 6; }
constexpr std::uint64_t maskOf(std::int32_t i) { return std::uint64_t{1} << (i & 63); }
// The bits of i's word below i.
constexpr std::uint64_t maskBelow(std::int32_t i) { return maskOf(i) - 1; }
inline bool test(const std::uint64_t* words, std::int32_t i) { return (words[wordOf(i)] & maskOf(i)) != 0; }
inline void set(std::uint64_t* words, std::int32_t i) { words[wordOf(i)] |= maskOf(i); }
inline void reset(std::uint64_t* words, std::int32_t i) { words[wordOf(i)] &= ~maskOf(i); }

}  // namespace WordBits

// A block still wants frames while more than half a frame remains: fractional frames
// (weighted by cloud) would otherwise keep a finished plan open for a sliver.
inline constexpr double OPEN_FRAMES_ABOVE = 0.5;

}  // namespace vesperline::optimizer

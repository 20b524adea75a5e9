/*
 * Turns bytes into SHA-256 hex text or a raw MD5 digest, and tests strings for lower-case hex.
 * sha256Hex feeds the input's full 64-byte blocks to compress, then one or two padded blocks from
 * a local buffer, and writes out the eight state words; that state lives on the caller's stack, so
 * calls running at once do not meet. md5 goes through digestOf and OpenSSL instead, and throws
 * when that fails.
 */
#include "support/hash/Sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace vesperline::hash {

namespace {

// The digest of `data` by `md` into `digest`; its length. Throws naming the algorithm
// when OpenSSL fails.
unsigned int digestOf(const EVP_MD* md, const char* name, std::string_view data,
                      unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned int length = 0;
  // The null test must come first, as the later calls use the context. Each OpenSSL step reports
  // success as 1, and the unique_ptr frees the context on the throwing path too.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    throw std::runtime_error(std::string(name) + " digest failed");
  }
  return length;
}

}  // namespace

// SHA-256 is computed here rather than through OpenSSL: the shared stores name files by
// it while the process ends, after OpenSSL's own exit-time cleanup may already have run
// (its digests then crash). This code holds no state and nothing to tear down.
namespace {

constexpr std::array<std::uint32_t, 64> K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the calls here
// use 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One 64-byte block into the state (FIPS 180-4, 6.2.2).
void compress(std::array<std::uint32_t, 8>& h, const unsigned char* block) {
  std::array<std::uint32_t, 64> w{};
  for (int t = 0; t < 16; ++t) {
    // Bytes are joined in big-endian order whatever the machine's own: 61 62 63 80 in hex gives
    // 0x61626380. Widening to unsigned first keeps a high byte from being shifted into a sign bit.
    w[t] = (std::uint32_t{block[4 * t]} << 24) | (std::uint32_t{block[4 * t + 1]} << 16) |
           (std::uint32_t{block[4 * t + 2]} << 8) | std::uint32_t{block[4 * t + 3]};
  }
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    // Each word reaches back 16 places, so the first 16 must be filled before this loop. Sums wrap
    // modulo 2^32, as the algorithm requires.
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move along from the last to the first, so each takes its neighbour's old
    // value. t1 and t2 are computed beforehand because they need the values from before the move.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the state rather than replacing it, which chains each block to
  // those before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // 150 bytes give 128 here and leave 22 for the tail. Empty input skips both reading loops, so
  // its data pointer is not followed.
  std::size_t whole = data.size() / 64 * 64;
  for (std::size_t i = 0; i < whole; i += 64) compress(h, bytes + i);
  // The padding: 0x80, zeros, then the message length in bits, big-endian, in one or two
  // last blocks.
  std::array<unsigned char, 128> tail{};
  const std::size_t rest = data.size() - whole;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = bytes[whole + i];
  tail[rest] = 0x80;
  // The marker byte and the 8-byte length must fit after the rest. With 55 bytes left they end
  // exactly at 64; with 56 a second block is needed.
  const std::size_t tailSize = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // The lowest byte goes last: 3 bytes of input are 24 bits, so tail[63] becomes 0x18.
  for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (std::size_t i = 0; i < tailSize; i += 64) compress(h, tail.data() + i);

  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const std::uint32_t word : h) {
    // The highest four bits come first and leading zeros are kept, so the text is always 64
    // characters long and callers can cut a fixed-length start from it.
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(HEX[(word >> shift) & 0x0F]);
  }
  return out;
}

// The length must match exactly, so callers can pass a whole remainder and have trailing
// characters refused; capitals are refused too.
bool isLowerHex(std::string_view s, std::size_t digits) {
  return s.size() == digits &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::array<unsigned char, 16> md5(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  if (digestOf(EVP_md5(), "MD5", data, digest) != 16) throw std::runtime_error("MD5 digest failed");
  std::array<unsigned char, 16> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
  return out;
}

}  // namespace vesperline::hash

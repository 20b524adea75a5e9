/*
 * Turns 16 bytes into UUID text and reads such text back. Both generators fill the bytes, from the
 * random source or an MD5 digest, then overwrite the version and variant bits and format the
 * result. Parsing rebuilds the bytes and formats them again, which is how upper-case input comes
 * out in lower case.
 */
#include "support/uuid/Uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "support/hash/Sha256.h"

namespace vesperline::uuid {

namespace {

// Stamps the version into the high nibble of byte 6 and the RFC 4122 variant (binary
// 10) into the top bits of byte 8.
void stamp(Bytes& bytes, int version) {
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | (version << 4));
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string canonical(const Bytes& bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the ones
    // parse checks.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 0x0F];
  }
  return out;
}

std::string randomV4() {
  Bytes bytes{};
  // OpenSSL's generator is seeded from the operating system's random source.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random source gave no bytes");
  }
  stamp(bytes, 4);
  return canonical(bytes);
}

std::string nameBasedV3(std::string_view name) {
  Bytes bytes = hash::md5(name);
  stamp(bytes, 3);
  return canonical(bytes);
}

std::optional<Parsed> parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  std::size_t b = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hexValue(text[i]);
    // Reading i + 1 stays in bounds: the length is 36 and each group between hyphens has an even
    // number of digits, so no pair straddles a hyphen or the end.
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[b++] = static_cast<unsigned char>(hi * 16 + lo);
    i += 2;
  }
  return Parsed{canonical(bytes), bytes[6] >> 4};
}

}  // namespace vesperline::uuid

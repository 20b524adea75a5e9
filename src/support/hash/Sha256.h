#pragma once

#include <array>
#include <string>
#include <string_view>

// SHA-256 (FIPS 180-4, computed here, safe to call while the process ends) and MD5 (through
// the platform's OpenSSL) digests.
namespace vesperline::hash {

// The SHA-256 digest of the bytes of `data`: 64 lower-case hexadecimal digits, high
// digit of each byte first.
std::string sha256Hex(std::string_view data);

// Whether `s` is exactly `digits` lower-case hexadecimal digits, as sha256Hex writes them
// (and the names that carry some of them hold them).
bool isLowerHex(std::string_view s, std::size_t digits);

// The MD5 digest of the bytes of `data`, as its 16 bytes. Only for name-based
// identifiers, never where an adversary chooses the input.
std::array<unsigned char, 16> md5(std::string_view data);

}  // namespace vesperline::hash

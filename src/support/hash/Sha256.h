#pragma once

#include <string>
#include <string_view>

// SHA-256 digests (FIPS 180-4) through the platform's OpenSSL.
namespace vesperline::hash {

// The SHA-256 digest of the bytes of `data`: 64 lower-case hexadecimal digits, high
// digit of each byte first.
std::string sha256Hex(std::string_view data);

}  // namespace vesperline::hash

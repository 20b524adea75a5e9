#pragma once

#include <string>
#include <string_view>

namespace vesperline::digest {

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits (FIPS 180-4).
std::string sha256Hex(std::string_view bytes);

}  // namespace vesperline::digest

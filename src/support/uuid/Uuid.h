#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// UUIDs (RFC 4122): random ones from the operating system's random source, name-based ones
// over MD5, and the parse of their text form.
namespace vesperline::uuid {

using Bytes = std::array<unsigned char, 16>;

// A random (version 4) UUID in its canonical text form: 36 characters, lower-case
// hexadecimal digits in groups of 8-4-4-4-12. Throws std::runtime_error when the random
// source fails.
std::string randomV4();

// The name-based (version 3) UUID of exactly these bytes: their MD5 digest with the
// version and variant bits set; no namespace is put in front. Canonical text form.
std::string nameBasedV3(std::string_view name);

// The canonical text of 16 bytes.
std::string canonical(const Bytes& bytes);

// A parsed UUID: its canonical text and its version field.
struct Parsed {
  std::string canonical;  // lower case
  int version = 0;
};

// The 8-4-4-4-12 hexadecimal form, digits in either letter case; none for anything else.
std::optional<Parsed> parse(std::string_view text);

}  // namespace vesperline::uuid

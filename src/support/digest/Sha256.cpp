/*
 * Hashes a byte string in one pass through OpenSSL's EVP interface and spells the digest in
 * hexadecimal, throwing if a step fails.
 */
#include "support/digest/Sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace vesperline::digest {

std::string sha256Hex(std::string_view bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The null check comes first, so a failed allocation throws here and never reaches the digest
  // calls.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &length) != 1) {
    throw std::runtime_error("SHA-256 is not available from the crypto library");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: 0xa7 gives 'a', then '7'.
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 0x0f];
  }
  return hex;
}

}  // namespace vesperline::digest

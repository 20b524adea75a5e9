#include "support/hash/Sha256.h"

#include <openssl/evp.h>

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
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    throw std::runtime_error(std::string(name) + " digest failed");
  }
  return length;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned int length = digestOf(EVP_sha256(), "SHA-256", data, digest);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * static_cast<std::size_t>(length));
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0x0F]);
  }
  return out;
}

std::array<unsigned char, 16> md5(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  if (digestOf(EVP_md5(), "MD5", data, digest) != 16) throw std::runtime_error("MD5 digest failed");
  std::array<unsigned char, 16> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
  return out;
}

}  // namespace vesperline::hash

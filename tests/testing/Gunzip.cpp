/*
 * Inflates a gzip stream held in memory through a fixed buffer, reporting zlib failures as test
 * expectations.
 */
#include "testing/Gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vesperline::testing {

std::string gunzip(std::string_view packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[65536];
  int status = Z_OK;
  // 100000 bytes come out as 65536, then 34464; a truncated stream leaves the loop with
  // Z_BUF_ERROR.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

}  // namespace vesperline::testing

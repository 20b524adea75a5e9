#pragma once

#include <string>
#include <string_view>

namespace vesperline::testing {

// The bytes one gzip stream inflates to (zlib, gzip wrapper expected); a stream that does
// not end cleanly fails the running test.
std::string gunzip(std::string_view packed);

}  // namespace vesperline::testing

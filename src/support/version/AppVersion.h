#pragma once

#include <string>

namespace vesperline::version {

// The program's version text, written into the stores' identity rows and shown by the
// SQLite self-check: the build's VESPERLINE_VERSION when it carries one, else "dev".
const std::string& appVersion();

}  // namespace vesperline::version

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesperline::version {

// The program's version text: the build's version resource (version.txt at the top of the
// tree) trimmed of surrounding white space and control characters, or "dev" when the
// build carries none. Written into the stores' identity rows and shown by the front end
// and the SQLite self-check. Fixed at first use; safe to read first from any thread.
const std::string& appVersion();

// The version text a resource gives (none: "dev").
std::string versionText(std::optional<std::string_view> resource);

}  // namespace vesperline::version

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesperline::cli {

// The program's version text: the build's version resource trimmed of surrounding white
// space, or "dev" when the build carries none. Fixed at first use; safe to read first
// from any thread.
const std::string& appVersion();

// The version text a resource gives (none: "dev").
std::string versionText(std::optional<std::string_view> resource);

}  // namespace vesperline::cli

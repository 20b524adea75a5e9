#include "app/cli/Version.h"

#include "app/cli/VersionResource.h"
#include "model/UnicodeText.h"

namespace vesperline::cli {

std::string versionText(std::optional<std::string_view> resource) {
  if (!resource) return "dev";
  return std::string(unicode::trimSpaceAndControls(*resource));
}

const std::string& appVersion() {
  // A function-local static: initialised once, and every thread sees the same text.
  static const std::string version =
      versionText(generated::HAS_VERSION_RESOURCE ? std::optional<std::string_view>(generated::VERSION_RESOURCE)
                                                  : std::nullopt);
  return version;
}

}  // namespace vesperline::cli

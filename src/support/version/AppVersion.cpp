/*
 * Derives the version text from an optional embedded resource, once, and hands out a reference to
 * the stored result.
 */
#include "support/version/AppVersion.h"

#include "support/version/VersionResource.h"

namespace vesperline::version {

std::string versionText(std::optional<std::string_view> resource) {
  if (!resource) return "dev";
  std::string_view s = *resource;
  // The cast matters where char is signed: a UTF-8 byte of 0x80 or above would otherwise be
  // negative and count as trimmable.
  const auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && trimmed(s.back())) s.remove_suffix(1);
  return std::string(s);
}

const std::string& appVersion() {
  // A function-local static: initialised once, and every thread sees the same text.
  static const std::string version =
      versionText(generated::HAS_VERSION_RESOURCE ? std::optional<std::string_view>(generated::VERSION_RESOURCE)
                                                  : std::nullopt);
  return version;
}

}  // namespace vesperline::version

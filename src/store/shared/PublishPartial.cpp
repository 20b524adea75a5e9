#include "store/shared/PublishPartial.h"

#include <algorithm>
#include <system_error>

#include "store/Fallback.h"
#include "support/files/ReplaceProtocol.h"
#include "support/hash/Sha256.h"

namespace vesperline::store::shared::PublishPartial {

namespace {

constexpr std::string_view END = ".partial";
constexpr std::size_t HASH_DIGITS = 8;

// The partial name's own part: "<8 hex>" or "<8 hex>.<writer>". What the name says of its
// writer, in the replace protocol's words; none for a name that is no partial of these.
std::optional<files::NamedFile> readName(const std::string& name, const std::string& slug, const std::string& kind) {
  const std::string start = "." + slug + "." + kind + ".";
  if (name.size() < start.size() + HASH_DIGITS + END.size() || !name.starts_with(start) || !name.ends_with(END)) {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(name).substr(start.size(), name.size() - start.size() - END.size());
  if (!hash::isLowerHex(rest.substr(0, HASH_DIGITS), HASH_DIGITS)) return std::nullopt;
  if (rest.size() == HASH_DIGITS) return files::NamedFile{files::NameKind::UNNAMED_TEMP, std::nullopt};
  if (rest[HASH_DIGITS] != '.') return std::nullopt;
  const auto writer = files::ReplaceNames::writerNamed(rest.substr(HASH_DIGITS + 1));
  if (!writer) return std::nullopt;
  return files::NamedFile{files::NameKind::TEMP, writer};
}

}  // namespace

std::filesystem::path fileOf(const std::filesystem::path& folder, const std::string& slug, const std::string& kind,
                             const std::string& workingFolderHash) {
  return folder / ("." + slug + "." + kind + "." + workingFolderHash + "." + files::ReplaceNames::thisWriter() +
                   std::string(END));
}

bool isPartialOf(const std::string& name, const std::string& slug, const std::string& kind) {
  return readName(name, slug, kind).has_value();
}

void sweepAbandoned(const std::filesystem::path& folder, const std::string& slug, const std::string& kind,
                    const files::LeftoverClock& clock) {
  // The table keeps anything but a regular file, and whatever a live writer holds.
  bestEffort([&] {
    files::sweepFolder(folder, [&](const std::string& name) { return readName(name, slug, kind); },
                       [&] { return clock; });
  });
}

}  // namespace vesperline::store::shared::PublishPartial

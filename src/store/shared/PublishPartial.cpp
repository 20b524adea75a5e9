/*
 * Names a publish's partial file and sweeps abandoned ones. Both go through partialsOf, so the
 * names written and the names swept follow one pattern for a slug and kind.
 */
#include "store/shared/PublishPartial.h"

#include "store/Fallback.h"
#include "support/files/ReplaceProtocol.h"

namespace vesperline::store::shared::PublishPartial {

namespace {

files::ReplaceNames partialsOf(const std::filesystem::path& folder, const std::string& slug, const std::string& kind) {
  return files::ReplaceNames::partialsIn(folder, "." + slug + "." + kind + ".");
}

}  // namespace

std::filesystem::path fileOf(const std::filesystem::path& folder, const std::string& slug, const std::string& kind,
                             const std::string& workingFolderHash) {
  return partialsOf(folder, slug, kind).partial(workingFolderHash);
}

void sweepAbandoned(const std::filesystem::path& folder, const std::string& slug, const std::string& kind,
                    const files::LeftoverClock& clock) {
  const files::ReplaceNames names = partialsOf(folder, slug, kind);
  // The table keeps anything but a regular file, and whatever a live writer holds.
  bestEffort([&] {
    // A name that does not parse is no partial of this slug and kind. The caller's clock is handed
    // on, so ages are judged by the time it already read.
    files::sweepFolder(folder, [&](const std::string& name) { return names.parse(name); }, [&] { return clock; });
  });
}

}  // namespace vesperline::store::shared::PublishPartial

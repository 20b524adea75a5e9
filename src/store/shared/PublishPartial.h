#pragma once

#include <filesystem>
#include <string>

#include "support/files/ReplaceProtocol.h"

// The partial file a publish writes into the published folder before it renames it over
// this computer's published file: its name, the lock its writer holds on it, and the
// sweep of those a killed publish left.
//
// A partial is named ".<slug>.<kind>.<hash of the working folder>.<writer>.partial", by the
// replace protocol's names (files::ReplaceNames::partialsIn), which also read the earlier
// form without the writer. A folder moved or copied with its `.vesperline/` carries
// whatever partial a killed publish left in it, naming another working folder's hash that
// no publish of this place ever writes again; so every publish sweeps the partials of its
// slug and kind, whatever hash they name, that no live publish holds, by the replace
// protocol's one table of leftovers: a partial whose writer holds its lock is kept, as is
// one of a process still running on this computer and a young one of another computer (a
// per-user folder cloned there keeps this slug and publishes under it). A partial of the
// earlier form, without a writer in its name, is judged by its age alone: a live publish
// renames it within moments of writing it.
namespace vesperline::store::shared::PublishPartial {

// This process's partial file for the slug and kind in `folder`.
std::filesystem::path fileOf(const std::filesystem::path& folder, const std::string& slug, const std::string& kind,
                             const std::string& workingFolderHash);

// Removes from `folder` every partial of the slug and kind that the leftovers' table
// judges abandoned, their ages on `clock` (the folder's, read off the partial this
// publish has just made there, which is left). Never fails.
void sweepAbandoned(const std::filesystem::path& folder, const std::string& slug, const std::string& kind,
                    const files::LeftoverClock& clock);

}  // namespace vesperline::store::shared::PublishPartial

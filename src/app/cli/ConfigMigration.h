#pragma once

#include <filesystem>
#include <functional>

namespace vesperline::cli {

// Carries the settings of an earlier installation over into the per-user folder.
struct ConfigMigration {
  // The configuration folder's "tarnwick" (else "brindlecove") folder copied to
  // "vesperline" beside it, when "vesperline" does not exist yet. Never fails; see below.
  static void migrateIfNeeded();

  // The same within `configRoot`. The copy is built in a temporary folder beside the
  // target and renamed into place only when complete, so a copy that fails part-way
  // leaves no per-user folder behind (the next start tries again) and never a half-copied
  // one; the legacy folder is only read. An existing target, folder or file, is never
  // touched. Every failure is swallowed. `beforeFile`, when given, is called with each
  // file's relative path before it is copied (tests inject failures through it).
  static void migrateIfNeeded(const std::filesystem::path& configRoot,
                              const std::function<void(const std::filesystem::path&)>& beforeFile = {});
};

}  // namespace vesperline::cli

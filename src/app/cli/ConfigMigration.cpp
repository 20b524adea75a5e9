#include "app/cli/ConfigMigration.h"

#include "store/shared/SharedStore.h"
#include "support/files/Files.h"

namespace vesperline::cli {

namespace fs = std::filesystem;

namespace {

bool existsNoThrow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Copies the tree below `source` into `target` (already created), top down; the first
// error throws.
void copyTree(const fs::path& source, const fs::path& target,
              const std::function<void(const fs::path&)>& beforeFile) {
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(source);
    const fs::path destination = target / relative;
    if (it->is_directory()) {
      // A linked folder is copied as a folder of its own but not walked into: the walk
      // stays inside the legacy folder.
      fs::create_directories(destination);
      if (it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (beforeFile) beforeFile(relative);
    if (existsNoThrow(destination)) continue;  // never overwritten
    // Content only: attributes and times are not carried over. The largest file of the
    // folder is a store's.
    files::writeFileDurably(destination,
                            files::readFile(it->path(), store::shared::SharedStore::MAX_STORE_FILE_BYTES));
  }
}

// A copy the file system refused is not reported: the program runs as well without the
// old settings. What was staged goes.
void dropStaging(const fs::path& staging) {
  if (staging.empty()) return;
  std::error_code ec;
  fs::remove_all(staging, ec);
}

}  // namespace

void ConfigMigration::migrateIfNeeded(const fs::path& configRoot,
                                      const std::function<void(const fs::path&)>& beforeFile) {
  const fs::path target = configRoot / "vesperline";
  fs::path staging;
  try {
    if (existsNoThrow(target)) return;
    fs::path source;
    for (const char* legacy : {"tarnwick", "brindlecove"}) {
      std::error_code ec;
      if (fs::is_directory(configRoot / legacy, ec)) {
        source = configRoot / legacy;
        break;
      }
    }
    if (source.empty()) return;
    staging = configRoot / ".vesperline.migrating";
    fs::remove_all(staging);
    fs::create_directory(staging);
    copyTree(source, staging, beforeFile);
    // A target that appeared meanwhile wins: the copy is dropped.
    if (existsNoThrow(target)) {
      fs::remove_all(staging);
      return;
    }
    fs::rename(staging, target);
  } catch (const fs::filesystem_error&) {
    dropStaging(staging);
  } catch (const files::FileError&) {
    dropStaging(staging);
  }
}

void ConfigMigration::migrateIfNeeded() {
  try {
    migrateIfNeeded(files::userConfigFolder());
  } catch (const fs::filesystem_error&) {
    // The configuration folder itself could not be worked out (no home, no working folder).
  }
}

}  // namespace vesperline::cli

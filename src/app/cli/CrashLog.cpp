/*
 * Takes both paths from LocalStore, so the log's folder and the store's cannot diverge.
 */
#include "app/cli/CrashLog.h"

#include "store/LocalStore.h"


namespace vesperline::cli {

std::filesystem::path perUserFolder() { return store::LocalStore::homeFolder(); }

std::filesystem::path CrashLog::logPath() { return perUserFolder() / store::LocalStore::ERROR_LOG_FILE; }

}  // namespace vesperline::cli

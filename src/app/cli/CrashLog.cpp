#include "app/cli/CrashLog.h"

#include "store/LocalStore.h"


namespace vesperline::cli {

std::filesystem::path perUserFolder() { return store::LocalStore::homeFolder(); }

std::filesystem::path CrashLog::logPath() { return perUserFolder() / "vesperline-err.log"; }

}  // namespace vesperline::cli

#include "app/cli/CrashLog.h"

#include "support/files/Files.h"

namespace vesperline::cli {

std::filesystem::path perUserFolder() { return files::userConfigFolder() / "vesperline"; }

std::filesystem::path CrashLog::logPath() { return perUserFolder() / "vesperline-err.log"; }

}  // namespace vesperline::cli

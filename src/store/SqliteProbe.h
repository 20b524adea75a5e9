#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/Sqlite.h"
#include "store/SqliteNative.h"

// The hidden SQLite self-check (`vesperline --check-sqlite=<folder>`): proves in a folder
// the user names that this installation's SQLite stack works there, prints a report,
// stores it in "report.txt" and gives the exit status.
namespace vesperline::store::SqliteProbe {

inline constexpr std::string_view PREFIX = "--check-sqlite=";

// A check that did not hold; the message says which.
class CheckFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first argument that begins with "--check-sqlite=" decides: its rest, unchanged, is
// the folder; a rest that is empty or only white space is no request.
std::optional<std::string> requested(const std::vector<std::string>& args);

// Runs the whole self-check in the folder, writes the whole report to `out` at once and
// into "report.txt" in the folder, and answers 0 (passed) or 1 (failed). Never throws for
// a failed check. Front end: call it before any other store set-up and end the process
// with its status.
int runForLauncher(const std::string& folder, std::ostream& out);

// The check run in its home folder ("stores" inside the check folder): the report lines
// of every check in order. Throws at the first check that does not hold.
std::vector<std::string> run(const std::filesystem::path& home);

// The SQLite file checks: live database, VACUUM INTO snapshot, read-only immutable open,
// exclusive-lock test and immutable ATTACH (five lines).
std::vector<std::string> fileChecks(const std::filesystem::path& home);

// The local-store check: a new store imports a JSON file, then serves a read from its row.
std::string localStore(const std::filesystem::path& home);

// The shared-store check: computers A and B publish one row each into one data folder and
// each merges both back; the published folder holds exactly their two files.
std::string sharedStores(const std::filesystem::path& home);
// The same with B's home nested past 280 characters, and a local store there.
std::string longPaths(const std::filesystem::path& home);
// start, then one "d"x60 level deeper at a time until its absolute path has 280 or more
// characters.
std::filesystem::path deepHome(const std::filesystem::path& start);

// Removes a folder's whole tree, deepest entries first. A symbolic link is removed as a
// link and never followed, so nothing outside the folder is touched. A missing folder is
// no error. Throws std::filesystem::filesystem_error.
void clearTree(const std::filesystem::path& folder);

// How SQLite is given a file past the Windows path limit, for the long-path check's
// line: "by the \\?\ URI" when its connection name is a "file:" URI (248 characters or
// more on Windows), else "by its plain path" (always on this platform).
std::string longPathNaming(const std::filesystem::path& file, bool windows = SqliteNative::isWindows());

// "'" + text with every "'" doubled + "'".
std::string sqlString(std::string_view text);

// "file://" + the absolute path, percent-encoded where a URI path may not hold a
// character (a blank as "%20"; "?", "#" and "%" always, so a folder name cannot add
// options), + "?mode=ro&immutable=1".
std::string immutableUri(const std::filesystem::path& path);

// "SELECT value FROM <table> WHERE key = 'store_id'": the value, or none without a row.
// `table` is one of our own constants ("store_meta", "peer.store_meta", ...).
std::optional<std::string> readStoreId(Connection& connection, const std::string& table);

}  // namespace vesperline::store::SqliteProbe

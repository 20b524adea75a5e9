#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Who "this computer" is: this installation in this user account. A display name for
// people, an install id (the first six hex digits of a random UUID kept in the file
// "computer-id"), a history slug (host name slug + "-" + install id) and a store slug
// (chosen once, kept in "computer-slug", so renaming the computer never splits its rows).
// Every source is a parameter, so nothing here needs the real host or home folder; the
// overloads without them use the process's own. No operation fails towards its caller:
// problems become warnings and less specific names.
namespace vesperline::ThisComputer {

inline constexpr const char* ID_FILE = "computer-id";
inline constexpr const char* STORE_SLUG_FILE = "computer-slug";
inline constexpr const char* ID_TEMP_PREFIX = ".computer-id-";
inline constexpr const char* SLUG_TEMP_PREFIX = ".computer-slug-";
inline constexpr std::size_t MAX_SLUG = 64;
inline constexpr std::size_t HISTORY_NAME_CUT = 57;
inline constexpr std::int64_t LOOKUP_WAIT_MS = 2000;
inline constexpr const char* LOOKUP_THREAD = "Vesperline-hostname";

// An environment lookup: the variable's value, or none.
using Env = std::function<std::optional<std::string>(const std::string&)>;
// A host-name source: a text or none (it may also throw, which counts as none).
using TextSource = std::function<std::optional<std::string>()>;
// A sink for warning texts.
using Warn = std::function<void(const std::string&)>;
// Slugs that working copies carry, each with its file's last-modified epoch milliseconds.
using Candidates = std::function<std::vector<std::pair<std::string, std::int64_t>>()>;

// The process environment.
Env processEnvironment();
// A warning on the "Vesperline" logger.
Warn logWarning();

// A file-name-safe slug of a name: trimmed, lower-cased, every character other than
// a-z, 0-9 and "-" made "_", cut to 64 characters; "host" when empty.
std::string slugOf(std::string_view raw);

// The per-user folder the identity files live in. The first time a process asks for it
// (or for the install id of a folder), the temps of gone writers there are swept, as the
// replace protocol judges them (support/files/ReplaceProtocol.h); nothing else is touched.
std::filesystem::path defaultIdDir();

// "COMPUTERNAME", then "HOSTNAME": the first that is set and not blank, untrimmed.
std::optional<std::string> nameOrNull(const Env& env);
// The first line of the host-name file, trimmed; none on Windows, for a missing or
// blank file and on any read failure.
std::optional<std::string> etcHostnameOrNull(const std::string& osName, const std::filesystem::path& file);
std::optional<std::string> etcHostnameOrNull();
// The system's host-name lookup under boundedCall, trimmed; none when blank.
std::optional<std::string> osHostnameOrNull(std::int64_t waitMs = LOOKUP_WAIT_MS);

// Runs the lookup on a thread of its own and waits at most waitMs for it. A lookup that
// fails gives none; one that has not finished is abandoned (it goes on by itself and its
// late result is dropped).
std::optional<std::string> boundedCall(TextSource block, std::int64_t waitMs = LOOKUP_WAIT_MS);

// The name for people: the environment, the host-name file, the system's lookup, "host".
std::string displayName(const Env& env, const TextSource& etcHostname, const TextSource& osHostname);
// displayName with the process's sources, worked out once per process.
const std::string& name();

// The first 6 hex digits of the id, "-" removed, lower case.
std::string id6(std::string_view id);
// The install id the file holds, or none when it is no regular file or holds no UUID.
// Read failures pass on.
std::optional<std::string> readId(const std::filesystem::path& file);
// The install id, creating (or renewing) the id file as needed; none, after a warning,
// when it can be neither read nor kept.
std::optional<std::string> installIdOf(const std::filesystem::path& idDir, const Warn& warn);

// slugOf(host name) cut to 57 characters, then "-" + the install id when there is one.
std::string historySlug(const std::filesystem::path& idDir, const Env& env, const TextSource& etcHostname,
                        const Warn& warn);
std::string historySlug();

// The slug the file holds when it is a valid slug of this installation; none otherwise.
std::optional<std::string> keptSlug(const std::filesystem::path& file, const std::string& installId);
// The newest candidate slug of this installation (the first of equal times).
std::optional<std::string> adoptedSlug(const Candidates& candidates, const std::string& installId);
// The store slug: the kept one, else one adopted from the candidates or the history slug,
// stored in the slug file.
std::string storeSlug(const std::filesystem::path& idDir, const Env& env, const TextSource& etcHostname,
                      const Warn& warn, const Candidates& candidates);

}  // namespace vesperline::ThisComputer

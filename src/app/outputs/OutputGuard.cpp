#include "app/outputs/OutputGuard.h"

#include <system_error>

#include "catalog/SimbadCache.h"
#include "forecast/ForecastCache.h"
#include "forecast/ForecastHistory.h"
#include "model/ThisComputer.h"
#include "store/LocalStore.h"
#include "store/shared/SharedStore.h"
#include "support/files/Files.h"
#include "transit/TransitElementsStore.h"

namespace vesperline::outputs {

namespace fs = std::filesystem;

namespace {

// Where the system shows a process's open descriptors as links: /dev/stdout and /dev/fd/N
// lead there, and what such a link names is whatever the stream is now, not a file.
constexpr const char* PROCESS_FOLDER = "/proc";
// Links are followed no further than the system itself follows them.
constexpr int MAX_LINK_HOPS = 40;

// The path absolute and normal, with the links of the part that exists resolved; the
// lexical form when even that cannot be worked out.
fs::path resolvedName(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return files::absoluteNormal(path);
  return resolved.has_filename() ? resolved : resolved.parent_path();
}

// Where a write to the path lands: every link followed, a dangling one to the file the
// write would create; the links of the existing part only, for a loop of links.
fs::path landingOf(const fs::path& path) {
  try {
    return files::resolvedTarget(path);
  } catch (const files::FileError&) {
    return resolvedName(path);
  }
}

// The path as written, with the links of its existing part resolved, and where a write
// to it lands: an own file is met any of these ways.
std::vector<fs::path> namesOf(const fs::path& path) {
  return {files::absoluteNormal(path), resolvedName(path), landingOf(path)};
}

// Whether `inner` is `outer` or lies below it, element by element as the platform
// compares paths.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || !files::samePath(*i, *o)) return false;
  }
  return true;
}

bool withinEither(const fs::path& inner, const fs::path& outer) {
  for (const fs::path& in : namesOf(inner)) {
    for (const fs::path& out : namesOf(outer)) {
      if (within(in, out)) return true;
    }
  }
  return false;
}

// Whether `inner` lies in `folder`: by path, for a folder not made yet, and as files,
// where some folder on its way up, as far as they exist, is that very folder, whatever
// path leads there (a bind mount of it, or of a folder above it, changes no path the
// check could compare).
bool withinFolder(const fs::path& inner, const fs::path& folder) {
  if (withinEither(inner, folder)) return true;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  for (const fs::path& name : namesOf(inner)) {
    for (fs::path up = name.parent_path(); !up.empty(); up = up.parent_path()) {
      if (fs::exists(up, ec) && fs::equivalent(up, folder, ec)) return true;
      if (up == up.root_path()) break;
    }
  }
  return false;
}

// Why the file a write to `path` lands on cannot be made where it is, as the refusal
// says it: its folder is not there, or its name is longer than that folder takes (the
// replace's temp names are cut to fit, the file's own name cannot be). None when it can.
std::optional<std::string> unwritableName(const fs::path& path) {
  fs::path landing;
  try {
    landing = files::resolvedTarget(path);
  } catch (const files::FileError& e) {
    return std::string("its links cannot be followed: ") + e.what();  // a loop: the write would fail so
  }
  const fs::path folder = landing.parent_path();
  // The folder as the user named it, unless a link leads elsewhere.
  const bool linked = !files::samePath(landing, files::absoluteNormal(path));
  const std::string named = linked ? folder.string() : path.parent_path().empty() ? "." : path.parent_path().string();
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) return "its folder " + named + " does not exist";
  if (ec) return "its folder " + named + " cannot be reached: " + ec.message();
  if (!fs::is_directory(status)) return "its folder " + named + " is not a folder";
  const std::size_t bytes = landing.filename().string().size();
  const std::size_t limit = files::nameLimitOf(folder);
  if (bytes <= limit) return std::nullopt;
  return std::string(linked ? "the name it leads to" : "its name") + " is " + std::to_string(bytes) +
         " bytes long, and its folder takes names of at most " + std::to_string(limit) + " bytes";
}

std::string refusal(const RunFile& out, const std::string& what) {
  const std::string& named = out.namedAfter.empty() ? out.role : out.namedAfter;
  return "Could not write the " + out.role + " " + out.path.string() + ": " + what +
         ". Nothing was written; name another file for the " + named + ".";
}

// The device or open stream an output names, as the refusal says it; none for anything
// a rename can replace (a file, a FIFO, nothing yet). The links are walked one by one,
// because the last one of /dev/stdout leads to whatever the stream is (a terminal, a
// pipe, the file the shell opened), and the rename would replace that file.
std::optional<std::string> deviceAt(const fs::path& path) {
  fs::path at = files::absoluteNormal(path);
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    const fs::path here = resolvedName(at.parent_path()) / at.filename();
    if (within(here, fs::path(PROCESS_FOLDER))) return "it is the open stream " + at.string() + ", not a file";
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(here, ec))) break;
    const fs::path target = fs::read_symlink(here, ec);
    if (ec) break;
    at = (target.is_absolute() ? target : here.parent_path() / target).lexically_normal();
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !(fs::is_character_file(status) || fs::is_block_file(status))) return std::nullopt;
  return "it is the device " + resolvedName(path).string() + ", not a file";
}

// One of the program's own places: a file, or a folder whose every file is its own.
struct OwnPlace {
  std::string role;
  fs::path path;
  bool folder = false;
};

// Those beside the config and in the per-user folder.
std::vector<OwnPlace> ownPlacesOf(const fs::path& beside, const fs::path& home) {
  using store::shared::SharedStore;
  return {
      {"shared stores' folder", beside / SharedStore::FOLDER_NAME, true},
      // This computer's working copies of the shared stores, and their publish locks.
      {"per-user stores folder", home / SharedStore::STORES_FOLDER, true},
      {"per-user store", store::LocalStore(home).file()},
      {"forecast cache", forecast::ForecastCache::defaultPath()},
      {"SIMBAD cache", catalog::SimbadCache::defaultPath()},
      {"transit elements cache", transit::TransitElementsStore::defaultPath()},
      {"computer id file", home / ThisComputer::ID_FILE},
      {"computer slug file", home / ThisComputer::STORE_SLUG_FILE},
      {"error log", home / store::LocalStore::ERROR_LOG_FILE},
  };
}

// The folders the program keeps its files in beside the config: beside the name the user
// gave and beside the file it leads to (the shared stores live beside the real file).
std::vector<fs::path> configFolders(const fs::path& configFile) {
  std::vector<fs::path> folders{files::absoluteNormal(configFile).parent_path()};
  const fs::path real = landingOf(configFile).parent_path();
  if (!files::samePath(real, folders.front())) folders.push_back(real);
  return folders;
}

// The own file or folder an output lands on, as the refusal says it; none when it lands
// on none.
std::optional<std::string> ownFileAt(const fs::path& output, const fs::path& configFile) {
  const auto keptBy = [](const std::string& role, const fs::path& path, const char* how) {
    return std::string(how) + " the " + role + " " + path.string() + ", which Vesperline keeps for itself";
  };
  const fs::path home = files::absoluteNormal(store::LocalStore::homeFolder());
  const std::vector<fs::path> besides = configFolders(configFile);
  for (const fs::path& beside : besides) {
    for (const OwnPlace& place : ownPlacesOf(beside, home)) {
      if (place.folder ? withinFolder(output, place.path) : sameFile(output, place.path)) {
        return keptBy(place.role, place.path, place.folder ? "it lies in" : "it is");
      }
    }
  }
  // Files known by their names: every computer's forecast history beside the config, and
  // the journals SQLite keeps beside the per-user store.
  const std::string journalPrefix = std::string(store::LocalStore::FILE_NAME) + "-";
  for (const fs::path& name : namesOf(output)) {
    const std::string file = name.filename().string();
    const bool history = forecast::ForecastHistory::isHistoryFileOf(configFile, file) ||
                         forecast::ForecastHistory::isHistoryFileOf(landingOf(configFile), file);
    for (const fs::path& beside : besides) {
      if (history && sameFile(name.parent_path(), beside)) return keptBy("forecast history file", name, "it is");
    }
    if (file.starts_with(journalPrefix) && sameFile(name.parent_path(), home)) {
      return keptBy("per-user store's journal", name, "it is");
    }
  }
  return std::nullopt;
}

}  // namespace

RunFiles& RunFiles::add(std::string role, const std::optional<fs::path>& path, std::string namedAfter) {
  if (path && !path->empty()) files_.push_back(RunFile{std::move(role), *path, std::move(namedAfter)});
  return *this;
}

RunFiles& RunFiles::addSide(std::string role, const std::optional<fs::path>& path, std::string namedAfter) {
  add(std::move(role), path, std::move(namedAfter));
  if (path && !path->empty()) files_.back().side = true;
  return *this;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ecA;
  std::error_code ecB;
  const bool aThere = fs::exists(a, ecA);
  const bool bThere = fs::exists(b, ecB);
  if (aThere && bThere) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  return files::samePath(files::absoluteNormal(a), files::absoluteNormal(b)) ||
         files::samePath(resolvedName(a), resolvedName(b)) || files::samePath(landingOf(a), landingOf(b));
}

std::optional<std::string> outputOverInput(const RunFiles& outputs, const RunFiles& inputs,
                                           const fs::path& configFile) {
  const auto itIs = [](const RunFile& file, const char* how) {
    return "it is the " + file.role + " " + file.path.string() + ", which this command " + how;
  };
  const std::vector<RunFile>& written = outputs.files();
  for (auto out = written.begin(); out != written.end(); ++out) {
    for (const RunFile& in : inputs.files()) {
      if (sameFile(out->path, in.path)) return refusal(*out, itIs(in, "reads"));
    }
    if (const auto device = deviceAt(out->path)) return refusal(*out, *device);
    for (auto earlier = written.begin(); earlier != out; ++earlier) {
      if (sameFile(out->path, earlier->path)) return refusal(*out, itIs(*earlier, "also writes"));
    }
    if (const auto own = ownFileAt(out->path, configFile)) return refusal(*out, *own);
  }
  return std::nullopt;
}

std::optional<std::string> outputThatCannotBeMade(const RunFiles& outputs) {
  for (const RunFile& out : outputs.files()) {
    if (out.side) continue;
    if (const auto unwritable = unwritableName(out.path)) return refusal(out, *unwritable);
  }
  return std::nullopt;
}

}  // namespace vesperline::outputs

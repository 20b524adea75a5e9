#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one check every command makes before it writes anything. No file it is about to
// write (or remove) may be one of the files it reads: a plan written over its own config,
// or over the ledger the imaging plugin keeps, would lose the user's file for good. Nor
// may two of its outputs be one file (the later write would replace the earlier, and the
// run would still say it wrote both), nor one of the files the program keeps for itself
// (a plan over a published store is replaced by the store at exit), nor a device or an
// open stream, whose name the atomic replace would follow to another place. And a plan's
// own outputs (the plan file and its result file) must be names their folders take, in
// folders that are there: a run that found out only when it wrote would have spent its
// search, or left a plan without its result file. A side output (a schedule report, an
// authorship marker) that merely cannot be written never stops a run: its write fails
// after the search with a warning, and the plan stands.
namespace vesperline::outputs {

// A file of a run and what it is to the user ("session config", "plan file", ...); for
// an output named after another ("result file" after the "plan file"), the role of the
// one the user names. A side output is one whose failed write the run only warns of.
struct RunFile {
  std::string role;
  std::filesystem::path path;
  std::string namedAfter;
  bool side = false;
};

// The files of one run; optional paths that are absent are left out.
class RunFiles {
 public:
  RunFiles& add(std::string role, const std::optional<std::filesystem::path>& path, std::string namedAfter = {});
  RunFiles& addSide(std::string role, const std::optional<std::filesystem::path>& path, std::string namedAfter = {});
  const std::vector<RunFile>& files() const { return files_; }

 private:
  std::vector<RunFile> files_;
};

// Whether two paths name one file: the same file on disk when both exist (symbolic links
// followed, hard links included), else the same path once made absolute, with the links
// of its existing folders resolved, or the same file a write to each lands on (dangling
// links followed to where they lead). Nothing is written.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The refusal for the first output, in order, that names one of the inputs, a device or
// an open stream, an earlier output, or one of the program's own files (the shared
// stores' folder and the forecast history files beside the config, as named and beside
// the file its links lead to; the stores, caches, identity files and error log of the
// per-user folder): it names both paths and says nothing was written. Every output is
// taken by its name and by where a write to it lands, links (dangling ones too) followed;
// the program's folders are compared as files too, so a bind mount or another path to one
// of them is met as it is. None when every output is a file of its own. Nothing is written.
std::optional<std::string> outputOverInput(const RunFiles& outputs, const RunFiles& inputs,
                                           const std::filesystem::path& configFile);

// The refusal for the first output, in order and side outputs left out, that cannot be
// made where it is: its name is a loop of links, its folder (where a write to it lands)
// is not there, cannot be reached (a loop of links, a denied search) or is no folder, or
// its name is longer than that folder takes (a result file is named after its plan). For
// the runs that write their outputs only after a search of up to minutes, and several
// outputs from one name (plan, replan), asked with outputOverInput before any work; the
// other commands word a failed write when it happens, as their own rules say
// (nearby-targets makes the folder). None when each can be made. Nothing is written.
std::optional<std::string> outputThatCannotBeMade(const RunFiles& outputs);

}  // namespace vesperline::outputs

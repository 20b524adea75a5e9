#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one check every command makes before it writes anything: no file it is about to
// write (or remove) may be one of the files it reads. A plan written over its own config,
// or over the ledger the imaging plugin keeps, would lose the user's file for good.
namespace vesperline::outputs {

// A file of a run and what it is to the user ("session config", "plan file", ...).
struct RunFile {
  std::string role;
  std::filesystem::path path;
};

// The files of one run; optional paths that are absent are left out.
class RunFiles {
 public:
  RunFiles& add(std::string role, const std::optional<std::filesystem::path>& path);
  const std::vector<RunFile>& files() const { return files_; }

 private:
  std::vector<RunFile> files_;
};

// Whether two paths name one file: the same file on disk when both exist (symbolic links
// followed, hard links included), else the same path once made absolute, with the links
// of its existing folders resolved. Nothing is written.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The refusal for the first output that names one of the inputs, naming both paths and
// saying nothing was written; none when every output is a file of its own.
std::optional<std::string> outputOverInput(const RunFiles& outputs, const RunFiles& inputs);

}  // namespace vesperline::outputs

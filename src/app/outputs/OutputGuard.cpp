#include "app/outputs/OutputGuard.h"

#include <system_error>

#include "support/files/Files.h"

namespace vesperline::outputs {

namespace fs = std::filesystem;

namespace {

// The path absolute and normal, with the links of the part that exists resolved; the
// lexical form when even that cannot be worked out.
fs::path resolvedName(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? files::absoluteNormal(path) : resolved;
}

}  // namespace

RunFiles& RunFiles::add(std::string role, const std::optional<fs::path>& path) {
  if (path && !path->empty()) files_.push_back(RunFile{std::move(role), *path});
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
         files::samePath(resolvedName(a), resolvedName(b));
}

std::optional<std::string> outputOverInput(const RunFiles& outputs, const RunFiles& inputs) {
  for (const RunFile& out : outputs.files()) {
    for (const RunFile& in : inputs.files()) {
      if (!sameFile(out.path, in.path)) continue;
      return "Could not write the " + out.role + " " + out.path.string() + ": it is the " + in.role + " " +
             in.path.string() + ", which this command reads. Nothing was written; name another file for the " +
             out.role + ".";
    }
  }
  return std::nullopt;
}

}  // namespace vesperline::outputs

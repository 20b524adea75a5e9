#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/ImagingSession.h"
#include "model/LiveWeatherOverride.h"

// The side files of the planning commands (collected-frames ledger, progress snapshot,
// live conditions, selection preference). A file that is absent or cannot be decoded
// never stops a run: one warning (loader::loaderWarn: on standard error and in the run
// diagnostics), opened by the caller's label, then a fallback. A pipe, a FIFO or a device
// is read as a file is (/dev/null as empty). A file that exists but cannot be read (a
// folder, a denied access, a stream past the input bound or one that gives nothing) is
// not caught: its files::FileError reaches the caller and ends the command.
namespace vesperline::pipeline {

// Decodes a file's text; throws json::ParseError or codec::DecodeError for a text it
// cannot use.
template <class T>
using SideFileReader = std::function<T(std::string_view text)>;

// Whether a side file's warning is also the run's diagnostic line, or its caller adds
// one in its own words.
enum class SideFileDiagnostic { WARNING, CALLERS_OWN };

// The record in the file, or none after the warning "<label> (not found: <path>)." or
// "<label> (failed to parse <path>: <reason>).". Without a file: "<label> (not found)."
// and none, only logged (no file asked for, the fallback is the default). The path is
// written as given.
template <class T>
std::optional<T> decodeFileOrNull(const std::optional<std::filesystem::path>& file, const SideFileReader<T>& read,
                                  std::string_view label,
                                  SideFileDiagnostic diagnostic = SideFileDiagnostic::WARNING);

// The same with a default in place of none.
template <class T>
T decodeFileOrDefault(const std::filesystem::path& file, const SideFileReader<T>& read, const T& fallback,
                      std::string_view label) {
  std::optional<T> decoded = decodeFileOrNull<T>(file, read, label);
  return decoded ? std::move(*decoded) : fallback;
}

// What went wrong with a side file, for its warning; none when the text decodes. The
// file's text is read by the caller's reader.
std::optional<std::string> sideFileProblem(const std::optional<std::filesystem::path>& file,
                                           const std::function<void(std::string_view)>& decode);

// Writes "<label> (<problem>)." as a warning the user reads when a file was given, else
// on the logger only.
void warnSideFile(std::string_view label, const std::string& problem, bool fileGiven = true,
                  SideFileDiagnostic diagnostic = SideFileDiagnostic::WARNING);

template <class T>
std::optional<T> decodeFileOrNull(const std::optional<std::filesystem::path>& file, const SideFileReader<T>& read,
                                  std::string_view label, SideFileDiagnostic diagnostic) {
  std::optional<T> decoded;
  const std::optional<std::string> problem =
      sideFileProblem(file, [&](std::string_view text) { decoded.emplace(read(text)); });
  if (problem) warnSideFile(label, *problem, file.has_value(), diagnostic);
  return problem ? std::nullopt : std::move(decoded);
}

// The session with the live reading laid over it: a weatherless session keeps the
// reading in its marker; any other gets it over its forecast slots (within 7200 s of the
// reading, both ends included). No other field changes.
ImagingSession withLiveConditions(const ImagingSession& session,
                                  const std::optional<LiveWeatherOverride>& live);

}  // namespace vesperline::pipeline

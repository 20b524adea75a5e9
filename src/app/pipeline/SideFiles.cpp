#include "app/pipeline/SideFiles.h"

#include "app/loader/LoaderLog.h"
#include "forecast/LiveWeatherOverride.h"
#include "support/codec/Codec.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/log/Log.h"

namespace vesperline::pipeline {

std::optional<std::string> sideFileProblem(const std::optional<std::filesystem::path>& file,
                                           const std::function<void(std::string_view)>& decode) {
  if (!file) return std::string("not found");
  if (!files::present(*file)) return "not found: " + file->string();
  std::string text;
  try {
    text = files::readInput(*file);
  } catch (const files::FileError& e) {
    // A file that is there but cannot be read (a folder, a denied access, a stream past
    // its bound or silent) ends the command, not the run with a fallback in its place; the
    // message names it.
    throw files::FileError("Cannot read " + file->string() + ": " + e.what());
  }
  try {
    decode(text);
    return std::nullopt;
  } catch (const json::ParseError& e) {
    return "failed to parse " + file->string() + ": " + failures::messageOrNull(e);
  } catch (const codec::DecodeError& e) {
    return "failed to parse " + file->string() + ": " + failures::messageOrNull(e);
  }
}

void warnSideFile(std::string_view label, const std::string& problem, bool fileGiven, SideFileDiagnostic diagnostic) {
  const std::string line = std::string(label) + " (" + problem + ").";
  if (!fileGiven) {
    loader::loaderNote(line);
  } else if (diagnostic == SideFileDiagnostic::CALLERS_OWN) {
    loader::loaderWarnOnStandardError(line);
  } else {
    loader::loaderWarn(line);
  }
}

ImagingSession withLiveConditions(const ImagingSession& session,
                                  const std::optional<LiveWeatherOverride>& live) {
  return session.with([&](ImagingSession::Fields& f) {
    if (f.weatherless) {
      f.weatherless = Weatherless{live};
    } else {
      f.forecastSlots = forecast::withLiveWeatherOverride(std::move(f.forecastSlots), live);
    }
  });
}

}  // namespace vesperline::pipeline

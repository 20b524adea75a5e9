#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commandkit/CommandContext.h"
#include "app/commandkit/Usage.h"
#include "app/mosaicgrid/MosaicGrid.h"

// The command-line side of the mosaic-grid command: its flags, notes, usage failures
// and what it prints.
namespace vesperline::mosaicgrid {

// The command's arguments once its flags are read.
struct MosaicGridArgs {
  std::string configPath;  // the one positional argument, as typed
  std::string mosaicId;    // as typed, never blank
  std::optional<mosaiclayout::PixelSize> sensorPx;
  std::optional<double> arcsecPerPx;  // finite, above 0
  friend bool operator==(const MosaicGridArgs&, const MosaicGridArgs&) = default;
};

// A refused command line (the message and the usage line, or the usage line alone).
using commandkit::UsageFailure;

// "<width>x<height>" (x, X or the multiplication sign; blanks around the value and
// each side allowed), both whole numbers of at least 1.
std::optional<mosaiclayout::PixelSize> parseSensorPx(std::string_view value);

// Reads the arguments after the command word with the shared flag reader. A malformed
// --sensor-px or --arcsec-per-px is not refused: its note goes to `err` the moment the
// flag is reached and the value becomes absent (the last occurrence decides).
std::variant<MosaicGridArgs, UsageFailure> readMosaicGridArgs(const std::vector<std::string>& args, std::ostream& err);

// Runs the command: the report and a line break on `out` and 0, or the refusal as one
// line on `err` and 1.
int printMosaicGrid(const MosaicGridArgs& args, std::ostream& out, std::ostream& err);

// The command's front end as dispatch calls it (a commandkit::CommandHandler): a refused
// command line prints its message (if any) and the usage line on the error stream and
// gives 1; otherwise printMosaicGrid.
int runMosaicGrid(const std::vector<std::string>& args, const commandkit::CommandContext& ctx);

}  // namespace vesperline::mosaicgrid

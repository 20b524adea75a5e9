#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/mosaicgrid/MosaicGrid.h"

// The command-line side of the mosaic-grid command: its flags, notes, usage failures
// and what it prints.
namespace vesperline::mosaicgrid {

// The command's usage text; the usage line is "Usage: " followed by it.
inline constexpr std::string_view USAGE =
    "Vesperline mosaic-grid --mosaic-id=<uuid> [--sensor-px=<width>x<height>] [--arcsec-per-px=<x>] <config.json>";

// The command's arguments once its flags are read.
struct MosaicGridArgs {
  std::string configPath;  // the one positional argument, as typed
  std::string mosaicId;    // as typed, never blank
  std::optional<PixelSize> sensorPx;
  std::optional<double> arcsecPerPx;  // finite, above 0
  friend bool operator==(const MosaicGridArgs&, const MosaicGridArgs&) = default;
};

// A refused command line: the message, then the usage line; no message means the usage
// line alone (a missing flag or path).
struct UsageFailure {
  std::optional<std::string> message;
  friend bool operator==(const UsageFailure&, const UsageFailure&) = default;
};

// One flag as typed, split at its first "=" (name, value; the value is empty without "=").
using Flag = std::pair<std::string, std::string>;

// "<width>x<height>" (x, X or the multiplication sign; blanks around the value and
// each side allowed), both whole numbers of at least 1.
std::optional<PixelSize> parseSensorPx(std::string_view value);

// Reads the flags in order and collects the positional arguments. A malformed
// --sensor-px or --arcsec-per-px is not refused: its note goes to `err` the moment the
// flag is reached and the value becomes absent (the last occurrence decides).
std::variant<MosaicGridArgs, UsageFailure> readMosaicGridArgs(std::span<const Flag> flags,
                                                              std::span<const std::string> positionals,
                                                              std::ostream& err);

// Runs the command: the report and a line break on `out` and 0, or the refusal as one
// line on `err` and 1.
int runMosaicGrid(const MosaicGridArgs& args, std::ostream& out, std::ostream& err);

// The whole front end over split flags: a refused command line prints its message (if
// any) and the usage line on `err` and gives 1; otherwise runMosaicGrid.
int mosaicGridCommand(std::span<const Flag> flags, std::span<const std::string> positionals, std::ostream& out,
                      std::ostream& err);

}  // namespace vesperline::mosaicgrid

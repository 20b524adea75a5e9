#include "app/mosaicgrid/MosaicGridFrontEnd.h"

#include <cmath>
#include <ostream>
#include <vector>

#include "model/UnicodeText.h"
#include "support/text/NumberText.h"

namespace vesperline::mosaicgrid {

namespace {

const std::string SUPPORTED = "--mosaic-id, --sensor-px, --arcsec-per-px";

// The value split at every "x", "X" and U+00D7.
std::vector<std::string_view> splitAtTimes(std::string_view s) {
  static constexpr std::string_view TIMES = "\u00d7";
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t width = 0;
    if (s[i] == 'x' || s[i] == 'X') width = 1;
    if (s.substr(i, TIMES.size()) == TIMES) width = TIMES.size();
    if (width == 0) {
      ++i;
      continue;
    }
    parts.push_back(s.substr(start, i - start));
    i += width;
    start = i;
  }
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

std::optional<PixelSize> parseSensorPx(std::string_view value) {
  const auto parts = splitAtTimes(unicode::trimSpaceAndControls(value));
  if (parts.size() != 2) return std::nullopt;
  const auto width = text::parseWholeNumber(unicode::trimSpaceAndControls(parts[0]));
  const auto height = text::parseWholeNumber(unicode::trimSpaceAndControls(parts[1]));
  if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
  return PixelSize{*width, *height};
}

std::variant<MosaicGridArgs, UsageFailure> readMosaicGridArgs(std::span<const Flag> flags,
                                                              std::span<const std::string> positionals,
                                                              std::ostream& err) {
  MosaicGridArgs args;
  bool haveMosaicId = false;
  for (const auto& [name, value] : flags) {
    if (name == "--mosaic-id") {
      if (unicode::isBlank(value)) return UsageFailure{"--mosaic-id requires a mosaic id."};
      args.mosaicId = value;
      haveMosaicId = true;
    } else if (name == "--sensor-px") {
      args.sensorPx = parseSensorPx(value);
      if (!args.sensorPx) {
        err << "Note: ignoring --sensor-px='" << value << "': expected <width>x<height> in whole pixels, both positive.\n";
      }
    } else if (name == "--arcsec-per-px") {
      args.arcsecPerPx = text::parseDecimalNumber(value);
      if (!args.arcsecPerPx || !(*args.arcsecPerPx > 0)) {
        args.arcsecPerPx.reset();
        err << "Note: ignoring --arcsec-per-px='" << value << "': expected a positive number of arcseconds per pixel.\n";
      }
    } else if (name == "--") {
      return UsageFailure{"Bare '--' is not supported. Flags take the form --name=value."};
    } else {
      return UsageFailure{"Unrecognized flag '" + name + "'. Supported: " + SUPPORTED + "."};
    }
  }
  if (positionals.size() != 1 || !haveMosaicId) return UsageFailure{};
  args.configPath = positionals.front();
  return args;
}

int runMosaicGrid(const MosaicGridArgs& args, std::ostream& out, std::ostream& err) {
  const Outcome outcome = run(args.configPath, args.mosaicId, SensorShape::of(args.sensorPx, args.arcsecPerPx));
  if (const auto* located = std::get_if<Located>(&outcome)) {
    out << encode(located->report) << '\n';
    return 0;
  }
  err << std::get<Failed>(outcome).message << '\n';
  return 1;
}

int mosaicGridCommand(std::span<const Flag> flags, std::span<const std::string> positionals, std::ostream& out,
                      std::ostream& err) {
  const auto read = readMosaicGridArgs(flags, positionals, err);
  if (const auto* failure = std::get_if<UsageFailure>(&read)) {
    if (failure->message) err << *failure->message << '\n';
    err << "Usage: " << USAGE << '\n';
    return 1;
  }
  return runMosaicGrid(std::get<MosaicGridArgs>(read), out, err);
}

}  // namespace vesperline::mosaicgrid

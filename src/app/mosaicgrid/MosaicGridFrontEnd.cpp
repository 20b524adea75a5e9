/*
 * Command-line side of the mosaic-grid command: parses the arguments, runs the search and turns
 * its outcome into output and an exit status. runMosaicGrid goes through readMosaicGridArgs first
 * and stops with a usage failure if that gives no arguments, otherwise printMosaicGrid does the
 * rest. The two sensor flags are helpers, so a malformed one costs a note on the error stream and
 * not the run.
 */
#include "app/mosaicgrid/MosaicGridFrontEnd.h"

#include <ostream>

#include "app/commandkit/CommonFlags.h"
#include "app/commandkit/FlagReader.h"
#include "app/commandkit/Usage.h"
#include "support/text/UnicodeText.h"

namespace vesperline::mosaicgrid {

using mosaiclayout::PixelSize;

namespace {

// The value split at every "x", "X" and U+00D7.
std::vector<std::string_view> splitAtTimes(std::string_view s) {
  static constexpr std::string_view TIMES = "\u00d7";
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t width = 0;
    if (s[i] == 'x' || s[i] == 'X') width = 1;
    // Compared as a whole string because the sign takes more than one byte in UTF-8; skipping its
    // full width keeps stray bytes out of the next part.
    if (s.substr(i, TIMES.size()) == TIMES) width = TIMES.size();
    if (width == 0) {
      ++i;
      continue;
    }
    parts.push_back(s.substr(start, i - start));
    i += width;
    start = i;
  }
  // The tail is added even when empty, so the number of parts is one more than the number of
  // separators.
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

std::optional<PixelSize> parseSensorPx(std::string_view value) {
  const auto parts = splitAtTimes(text::trimSpaceAndControls(value));
  // "6248 x 4176" gives two parts and is accepted; "6248" gives one and "1x2x3" three, and both
  // are turned down.
  if (parts.size() != 2) return std::nullopt;
  const auto width = commandkit::parseWholeNumber(text::trimSpaceAndControls(parts[0]));
  const auto height = commandkit::parseWholeNumber(text::trimSpaceAndControls(parts[1]));
  if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
  return PixelSize{*width, *height};
}

std::variant<MosaicGridArgs, UsageFailure> readMosaicGridArgs(const std::vector<std::string>& args, std::ostream& err) {
  MosaicGridArgs read;
  std::optional<std::string> mosaicId;
  // The rules refer to the local variables above and fill them while readFlags runs, so the table
  // must not outlive this call.
  commandkit::FlagTable table;
  table.refusesBareDashes = true;
  table.rules.push_back(commandkit::CommonFlags::nonBlank("--mosaic-id", "a mosaic id", mosaicId));
  // A malformed sensor size or scale is only noted: the grid can still be read without it.
  table.rules.push_back({"--sensor-px", [&](const commandkit::FlagParts& f) -> std::optional<std::string> {
                           read.sensorPx = parseSensorPx(f.value);
                           if (!read.sensorPx) {
                             err << "Note: ignoring --sensor-px='" << f.value
                                 << "': expected <width>x<height> in whole pixels, both positive.\n";
                           }
                           // An empty result tells readFlags the flag is accepted; returning text
                           // here would refuse the whole command.
                           return std::nullopt;
                         }});
  table.rules.push_back({"--arcsec-per-px", [&](const commandkit::FlagParts& f) -> std::optional<std::string> {
                           read.arcsecPerPx = commandkit::parseDecimalNumber(f.value);
                           // Written as a negated comparison so that NaN is rejected along with
                           // zero and negative numbers. The reset matters because a value such as
                           // -1 has already been stored.
                           if (!read.arcsecPerPx || !(*read.arcsecPerPx > 0)) {
                             read.arcsecPerPx.reset();
                             err << "Note: ignoring --arcsec-per-px='" << f.value
                                 << "': expected a positive number of arcseconds per pixel.\n";
                           }
                           return std::nullopt;
                         }});
  const auto flags = commandkit::readFlags(args, table);
  if (const auto* refusal = std::get_if<commandkit::FlagRefusal>(&flags)) return UsageFailure{refusal->message};
  const auto& positionals = std::get<std::vector<std::string>>(flags);
  // Exactly one config path and a mosaic id are required. This failure carries no message of its
  // own, unlike a refused flag.
  if (positionals.size() != 1 || !mosaicId) return UsageFailure{};
  read.mosaicId = *mosaicId;
  read.configPath = positionals.front();
  return read;
}

int printMosaicGrid(const MosaicGridArgs& args, std::ostream& out, std::ostream& err) {
  const Outcome outcome =
      run(args.configPath, args.mosaicId, mosaiclayout::SensorShape::of(args.sensorPx, args.arcsecPerPx));
  // JSON goes to out and refusals to err, so redirected output holds nothing but the report. The
  // status is 0 or 1 to match.
  if (const auto* located = std::get_if<Located>(&outcome)) {
    out << encode(located->report) << '\n';
    return 0;
  }
  err << std::get<Failed>(outcome).message << '\n';
  return 1;
}

int runMosaicGrid(const std::vector<std::string>& args, const commandkit::CommandContext& ctx) {
  const auto read = readMosaicGridArgs(args, ctx.err);
  if (const auto* failure = std::get_if<UsageFailure>(&read)) {
    return commandkit::failUsage(commandkit::Usage::mosaicGrid(), *failure, ctx.err);
  }
  return printMosaicGrid(std::get<MosaicGridArgs>(read), ctx.out, ctx.err);
}

}  // namespace vesperline::mosaicgrid

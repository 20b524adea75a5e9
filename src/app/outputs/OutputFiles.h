#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "app/config/Refusal.h"
#include "support/codec/Codec.h"
#include "support/json/Json.h"

// What the output files of a planning run have in common: the compact JSON settings of
// the result file, the side files and the feasibility report, and the outcome of writing
// one file, which the command turns into standard-error text and its exit code.
namespace vesperline::outputs {

// The file is on the disk, whole.
struct Written {
  std::filesystem::path path;
};

// The file could not be written: `message` is the text for standard error (one line or
// more, without a final line break), `file` the file, `reason` the failure's own message.
using WriteFailed = Refusal;

using WriteOutcome = Result<Written>;

// Prints a failure's text on `err`, followed by a line break; nothing for a written file.
// Returns whether it printed.
bool reportOnStandardError(const WriteOutcome& outcome, std::ostream& err);

// 0 for a written file, 1 for a failure: the exit code of a command whose last act was
// this write (the result file of plan and replan, the feasibility report).
int exitCodeOf(const WriteOutcome& outcome);

// Replaces the file with `text` (UTF-8, no byte-order mark): written to a temporary file
// beside it and moved over it, so an interrupted write never leaves half a file and a
// failed one leaves the earlier file as it was. Throws files::FileError.
void writeOutputFile(const std::filesystem::path& path, std::string_view text);

// The compact JSON settings shared by the side files, the result file and the
// feasibility report: on reading, unknown keys skipped, lenient syntax (unquoted keys and
// string values) and booleans written as quoted text accepted, NaN and infinities never
// read; on writing, one line without blanks or final line break, keys at their default
// left out, and a non-finite number refused.
namespace cliJson {

inline constexpr codec::DecodeOptions DECODE{.quotedBooleans = true};
inline constexpr codec::EncodeOptions ENCODE{.writeDefaults = false};

// Throws json::ParseError or codec::DecodeError.
template <class T>
T read(std::string_view text) {
  return codec::decode<T>(json::parse(text, {.lenient = true}), DECODE);
}

// Throws codec::EncodeError for a non-finite number.
template <class T>
std::string write(const T& record) {
  return json::writeCompact(codec::encode(record, ENCODE));
}

}  // namespace cliJson

// Pretty JSON with four spaces per level and every key written, defaults included (the
// schedule report and the authorship sidecar). Throws codec::EncodeError.
template <class T>
std::string writePrettyWithDefaults(const T& record) {
  return json::writePretty(codec::encode(record, {.writeDefaults = true}));
}

}  // namespace vesperline::outputs

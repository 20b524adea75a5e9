/*
 * Turns the outcome of one file write into error text and an exit code, and leaves the writing
 * itself to files::replaceFile.
 */
#include "app/outputs/OutputFiles.h"

#include <ostream>

#include "support/files/Files.h"

namespace vesperline::outputs {

bool reportOnStandardError(const WriteOutcome& outcome, std::ostream& err) {
  const auto* failed = std::get_if<WriteFailed>(&outcome);
  if (failed == nullptr) return false;
  err << failed->message << '\n';
  // Pushes the text out at once, even on a buffered stream.
  err.flush();
  return true;
}

int exitCodeOf(const WriteOutcome& outcome) { return std::holds_alternative<Written>(outcome) ? 0 : 1; }

void writeOutputFile(const std::filesystem::path& path, std::string_view text) { files::replaceFile(path, text); }

}  // namespace vesperline::outputs

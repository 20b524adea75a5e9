#pragma once

#include <iosfwd>
#include <string_view>
#include <vector>

#include "app/commandkit/CommandContext.h"

// The program's one list of commands: each word with its usage text and its front end.
// Dispatch, the usage block and the tests all read it, so a command is added in one line.
namespace vesperline::cli {

struct Command {
  std::string_view word;   // what selects it ("set-planned")
  std::string_view usage;  // as it follows "   or: " in the usage block (commandkit::Usage)
  commandkit::CommandHandler handler;
};

// Every command of this build, in the order the usage block lists them.
std::vector<Command> commandTable();

// The command a word names exactly (same case, nothing trimmed); null otherwise.
const Command* commandOfWord(const std::vector<Command>& commands, std::string_view word);

// The example session config the usage block ends with (lines joined by "\n").
extern const std::string_view EXAMPLE_CONFIG;

// Prints the usage block: the one-config line, one line per command, then the example
// config.
void printUsageBlock(const std::vector<Command>& commands, std::ostream& err);

}  // namespace vesperline::cli

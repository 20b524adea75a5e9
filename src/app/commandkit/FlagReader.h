#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The flag syntax of the smaller commands: "--name=value" flags, positional paths, the
// first refusal ends the command line.
namespace vesperline::commandkit {

// An argument that begins with "--".
bool isFlag(std::string_view arg);

// A flag split at its first "=": the name before it, the value after it (empty without
// "="; it may hold further "=").
struct FlagParts {
  std::string name;
  std::string value;
  bool hasEquals = false;

  friend bool operator==(const FlagParts&, const FlagParts&) = default;
};
FlagParts splitFlag(std::string_view flag);

// One row of a command's flag table: the exact name ("--exposure") and the test of one
// occurrence, which stores an accepted value itself and answers the refusal message of a
// value it does not accept.
struct FlagRule {
  std::string name;
  std::function<std::optional<std::string>(const FlagParts&)> accept;
};

struct FlagTable {
  std::vector<FlagRule> rules;  // in the order the unrecognized-flag message lists them
  // Whether the name "--" ("--" alone or "--=...") is refused as a bare "--"; otherwise
  // it is an unrecognized flag like any other.
  bool refusesBareDashes = false;
};

// Reads a command's arguments by its table: the flags in the order typed, each tested
// as it comes; the first refusal ends the reading. Gives the positional arguments, in
// order, when every flag passed, else the refusal's message.
struct FlagRefusal {
  std::string message;
};
std::variant<std::vector<std::string>, FlagRefusal> readFlags(const std::vector<std::string>& args,
                                                              const FlagTable& table);

// "Bare '--' is not supported. Flags take the form --name=value."
extern const std::string_view BARE_DASHES_MESSAGE;
// "Unrecognized flag '<name>'. Supported: <names, ", "-joined>."
std::string unrecognizedFlagMessage(std::string_view name, const FlagTable& table);
// "Invalid <flag> '<value>' — expected <description>."
std::string invalidValueMessage(std::string_view flag, std::string_view value, std::string_view description);
// "<flag> requires <noun phrase>."
std::string requiresMessage(std::string_view flag, std::string_view nounPhrase);

// Value kinds.
// An optional "+" or "-" then decimal digits, within the signed 32-bit range; nothing
// else (no blanks, fraction or exponent).
std::optional<std::int32_t> parseWholeNumber(std::string_view value);
// A finite floating-point number: optional sign, digits with an optional fraction (or a
// fraction alone), optional exponent; blanks before and after are tolerated.
std::optional<double> parseDecimalNumber(std::string_view value);
// Empty or white space only.
bool isBlankValue(std::string_view value);
// A compound value ("<ra>|<dec>") cut at every separator: n separators give n + 1 parts,
// empty ones kept.
std::vector<std::string_view> splitValue(std::string_view value, char separator);

}  // namespace vesperline::commandkit

/*
 * Reads a command line against a table of flag rules. readFlags splits each flag into name and
 * value, hands it to the matching rule, and returns either the positional arguments or the first
 * refusal. The rules store their values as they run, so flags accepted before a refusal have
 * already taken effect. The number and splitting helpers serve the rules, and report bad input by
 * an empty result instead of an exception.
 */
#include "app/commandkit/FlagReader.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/text/NumberText.h"
#include "support/text/UnicodeText.h"

namespace vesperline::commandkit {

const std::string_view BARE_DASHES_MESSAGE = "Bare '--' is not supported. Flags take the form --name=value.";

// A bare "--" counts as a flag, while a single dash does not, so "-5" is a positional argument.
bool isFlag(std::string_view arg) { return arg.size() >= 2 && arg[0] == '-' && arg[1] == '-'; }

FlagParts splitFlag(std::string_view flag) {
  // Splits at the first '=', so the value may contain more of them: "--a=b=c" gives "--a" and
  // "b=c". The last field tells "--a" from "--a=", which both have an empty value.
  const std::size_t eq = flag.find('=');
  if (eq == std::string_view::npos) return FlagParts{std::string(flag), "", false};
  return FlagParts{std::string(flag.substr(0, eq)), std::string(flag.substr(eq + 1)), true};
}

std::string unrecognizedFlagMessage(std::string_view name, const FlagTable& table) {
  std::string names;
  for (const FlagRule& rule : table.rules) {
    if (!names.empty()) names += ", ";
    names += rule.name;
  }
  return "Unrecognized flag '" + std::string(name) + "'. Supported: " + names + ".";
}

std::string invalidValueMessage(std::string_view flag, std::string_view value, std::string_view description) {
  return "Invalid " + std::string(flag) + " '" + std::string(value) + "' \u2014 expected " + std::string(description) +
         ".";
}

std::string requiresMessage(std::string_view flag, std::string_view nounPhrase) {
  return std::string(flag) + " requires " + std::string(nounPhrase) + ".";
}

std::variant<std::vector<std::string>, FlagRefusal> readFlags(const std::vector<std::string>& args,
                                                              const FlagTable& table) {
  for (const std::string& arg : args) {
    if (!isFlag(arg)) continue;
    const FlagParts flag = splitFlag(arg);
    const FlagRule* rule = nullptr;
    // The first rule with the name wins, and names must match exactly, including case.
    for (const FlagRule& r : table.rules) {
      if (r.name == flag.name) {
        rule = &r;
        break;
      }
    }
    if (rule != nullptr) {
      if (auto refusal = rule->accept(flag)) return FlagRefusal{*refusal};
      continue;
    }
    // Tested after the table lookup. "--=x" also ends up here, because its name part is "--".
    if (flag.name == "--" && table.refusesBareDashes) return FlagRefusal{std::string(BARE_DASHES_MESSAGE)};
    return FlagRefusal{unrecognizedFlagMessage(flag.name, table)};
  }
  // Gathered in a second pass, once every flag is accepted. Flags and positional arguments may
  // therefore be mixed in any order.
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (!isFlag(arg)) positional.push_back(arg);
  }
  return positional;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::int32_t> parseWholeNumber(std::string_view value) {
  std::size_t i = 0;
  bool negative = false;
  // Takes one optional sign and steps past it; the next check refuses an empty text or a sign
  // alone.
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i == value.size()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (; i < value.size(); ++i) {
    if (!isDigit(value[i])) return std::nullopt;
    magnitude = magnitude * 10 + (value[i] - '0');
    // Checked after each digit, so the 64-bit sum can't overflow however long the text is. The
    // extra 1 lets 2147483648 through, which is needed to read -2147483648.
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  const std::int64_t v = negative ? -magnitude : magnitude;
  // Refuses the one magnitude let through above when it has no minus sign.
  if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<double> parseDecimalNumber(std::string_view value) {
  // Trims first, unlike parseWholeNumber, which refuses blanks around the digits.
  return text::parseDecimal(text::trimSpaceAndControls(value));
}

bool isBlankValue(std::string_view value) { return text::isBlank(value); }

std::vector<std::string_view> splitValue(std::string_view value, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Empty parts are kept: "a,,b" gives three parts and an empty text gives one. The parts are
  // views into `value`, so the text behind it must outlive them.
  for (std::size_t at = value.find(separator); at != std::string_view::npos; at = value.find(separator, start)) {
    parts.push_back(value.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(value.substr(start));
  return parts;
}

}  // namespace vesperline::commandkit

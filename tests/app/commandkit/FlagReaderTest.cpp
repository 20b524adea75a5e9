/*
 * Exercises the flag reader from single arguments up to whole command lines. readFlags splits an
 * argument at its first equals sign, looks the name up in a FlagTable and hands the parts to the
 * matching rule, while arguments that are not flags are collected as positionals. The result is
 * either those positionals or a FlagRefusal. The Reader fixture supplies a small table whose rules
 * log what they accept, so the tests can see both the outcome and what had been applied before it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/commandkit/FlagReader.h"

namespace vesperline::commandkit {
namespace {

// A command with a text flag, a whole-number flag and a list flag, recording what it
// accepted in the order accepted.
struct Reader {
  std::vector<std::string> accepted;
  FlagTable table;

  // The rules capture this, so a Reader has to stay where it was built: rules in a copy would
  // still append to the first object's list.
  explicit Reader(bool refusesBareDashes) {
    table.refusesBareDashes = refusesBareDashes;
    table.rules = {
        {"--target",
         [this](const FlagParts& f) -> std::optional<std::string> {
           accepted.push_back("target=" + f.value);
           // A rule returns nullopt to accept and a message to refuse.
           return std::nullopt;
         }},
        {"--exposure",
         [this](const FlagParts& f) -> std::optional<std::string> {
           const auto v = parseWholeNumber(f.value);
           // Two checks share one message: "abc" does not parse, while "0" parses and is then
           // turned down by the range test.
           if (!v || *v < 1) return invalidValueMessage(f.name, f.value, "a positive whole number of seconds");
           accepted.push_back("exposure=" + std::to_string(*v));
           return std::nullopt;
         }},
        {"--panel",
         [this](const FlagParts& f) -> std::optional<std::string> {
           accepted.push_back("panel=" + f.value);
           return std::nullopt;
         }},
    };
  }
};

using Outcome = std::variant<std::vector<std::string>, FlagRefusal>;

std::string refusalOf(const Outcome& o) { return std::holds_alternative<FlagRefusal>(o) ? std::get<FlagRefusal>(o).message : "(read)"; }

TEST(FlagReader, SplitsNameAndValueAtTheFirstEquals) {
  EXPECT_EQ(splitFlag("--target"), (FlagParts{"--target", "", false}));
  // The last member tells "--target=" from "--target": both have an empty value, but just one had
  // an equals sign.
  EXPECT_EQ(splitFlag("--target="), (FlagParts{"--target", "", true}));
  EXPECT_EQ(splitFlag("--target=a=b"), (FlagParts{"--target", "a=b", true}));
  EXPECT_EQ(splitFlag("--=5"), (FlagParts{"--", "5", true}));
  EXPECT_TRUE(isFlag("---x"));
  EXPECT_FALSE(isFlag("-x"));
  EXPECT_FALSE(isFlag(""));
}

TEST(FlagReader, ReadsFlagsInOrderAndKeepsPositionalArgumentsInterleaved) {
  Reader r(true);
  // A flag never takes its value from the next argument, so "--target" yields an empty value and
  // "-x" remains positional. The empty argument is positional too.
  const Outcome o = readFlags({"a.json", "--target", "-x", "--target=a=b", "", "--panel=1|2|3", "--exposure=+5",
                               "--panel=4|5|6", "b.json"},
                              r.table);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(o)) << refusalOf(o);
  EXPECT_EQ(std::get<0>(o), (std::vector<std::string>{"a.json", "-x", "", "b.json"}));
  // Repeated flags reach their rule each time, in command-line order. The "+5" is logged as 5
  // because the rule logs the parsed number.
  EXPECT_EQ(r.accepted, (std::vector<std::string>{"target=", "target=a=b", "panel=1|2|3", "exposure=5", "panel=4|5|6"}));
}

TEST(FlagReader, TheFirstRefusalEndsTheReading) {
  struct Case {
    std::vector<std::string> args;
    bool refusesBareDashes;
    std::string refusal;
    // Number of log entries left when reading stops. In the three-argument case 10 is accepted,
    // abc is refused and --colour is not reached, which gives 1; what was accepted earlier is not
    // rolled back.
    std::size_t acceptedBefore;
  };
  const Case cases[] = {
      {{"--colour=red", "c.json"}, true, "Unrecognized flag '--colour'. Supported: --target, --exposure, --panel.", 0},
      {{"---x"}, true, "Unrecognized flag '---x'. Supported: --target, --exposure, --panel.", 0},
      {{"--Target=x"}, true, "Unrecognized flag '--Target'. Supported: --target, --exposure, --panel.", 0},
      {{"--"}, true, "Bare '--' is not supported. Flags take the form --name=value.", 0},
      {{"--=5"}, true, "Bare '--' is not supported. Flags take the form --name=value.", 0},
      {{"--=5"}, false, "Unrecognized flag '--'. Supported: --target, --exposure, --panel.", 0},
      {{"--exposure=10", "--exposure=abc", "--colour"}, true,
       "Invalid --exposure 'abc' \u2014 expected a positive whole number of seconds.", 1},
      {{"--exposure="}, true, "Invalid --exposure '' \u2014 expected a positive whole number of seconds.", 0},
  };
  for (const Case& c : cases) {
    Reader r(c.refusesBareDashes);
    EXPECT_EQ(refusalOf(readFlags(c.args, r.table)), c.refusal) << c.args.front();
    EXPECT_EQ(r.accepted.size(), c.acceptedBefore) << c.args.front();
  }
}

TEST(FlagReader, MessageForms) {
  EXPECT_EQ(requiresMessage("--filter", "a filter name"), "--filter requires a filter name.");
  EXPECT_EQ(invalidValueMessage("--limit", " 5", "a whole number"), "Invalid --limit ' 5' \u2014 expected a whole number.");
}

TEST(FlagReader, WholeNumbers) {
  // An empty pair of braces means the text is refused. The limits are those of a 32-bit signed
  // integer, and one past either end is refused, not wrapped. The minimum is written as
  // -2147483647 - 1 because 2147483648 by itself does not fit in a 32-bit int.
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"5", 5},          {"+5", 5},          {"-12", -12},         {"007", 7},
      {"2147483647", 2147483647},            {"-2147483648", -2147483647 - 1},
      {"2147483648", {}}, {"-2147483649", {}}, {"99999999999999999999", {}},
      {" 5", {}},        {"5 ", {}},         {"5.0", {}},          {"1e3", {}},
      {"", {}},          {"+", {}},          {"-", {}},            {"0x10", {}},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseWholeNumber(text), value) << text;
}

TEST(FlagReader, DecimalNumbers) {
  // Surrounding blanks are allowed here, unlike for whole numbers. Values that are not finite are
  // refused, including 1e999, which overflows a double.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1e-1", 0.1}, {" 2.5 ", 2.5}, {".5", 0.5},  {"5.", 5.0},    {"-3", -3.0}, {"+1E2", 100.0},
      {"NaN", {}},   {"Infinity", {}}, {"1e999", {}}, {"", {}},   {".", {}},    {"1e", {}},
      {"0x1p3", {}}, {"1.0f", {}},   {"1,5", {}},  {"- 1", {}},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseDecimalNumber(text), value) << text;
  EXPECT_TRUE(isBlankValue(" \t"));
  EXPECT_TRUE(isBlankValue(""));
  EXPECT_FALSE(isBlankValue(" x "));
}

TEST(FlagReader, CompoundValuesSplitAtEverySeparatorKeepingEmptyParts) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(splitValue("10|20", '|'), (Parts{"10", "20"}));
  EXPECT_EQ(splitValue("", '|'), (Parts{""}));
  // Three separators always give four parts, so a caller can check the number of parts before
  // reading them.
  EXPECT_EQ(splitValue("|a||", '|'), (Parts{"", "a", "", ""}));
}

}  // namespace
}  // namespace vesperline::commandkit

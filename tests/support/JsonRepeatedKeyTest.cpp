#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/json/Json.h"

// The repeated key that stands first in a document: its path and where it stands again.
namespace vesperline::json {
namespace {

TEST(JsonRepeatedKey, TheFirstRepeatInTheTextWithItsPathAndPlace) {
  std::string wide = "{";
  for (int i = 0; i < 20; ++i) wide += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  wide += "\"k3\": 0}";  // an object large enough to look its keys up in an index
  struct Case {
    std::string text;
    bool lenient;
    std::optional<RepeatedKey> expected;
  };
  const std::vector<Case> cases{
      {R"({"a": 1, "b": 2})", false, std::nullopt},
      {R"({"a": {"x": 1}, "b": {"x": 2}})", false, std::nullopt},  // one key in two objects
      {R"({"a": 1, "a": 2})", false, RepeatedKey{"a", 1, 10}},
      {"{\"targets\": [],\n  \"targets\": [1]}", false, RepeatedKey{"targets", 2, 3}},
      {R"({"t": [{"x": 1}, {"y": 1, "x": 2, "y": 3}]})", false, RepeatedKey{"t[1].y", 1, 35}},
      // The outer repeat stands first in the text, though the inner one is read first.
      {R"({"a": 1, "a": {"b": 1, "b": 2}})", false, RepeatedKey{"a", 1, 10}},
      {R"({a: 1, "a": 2})", true, RepeatedKey{"a", 1, 8}},
      {"{\"caf\xc3\xa9\": {\"n\": 1, \"n\": 2}}", false, RepeatedKey{"caf\xc3\xa9.n", 1, 19}},
      {wide, false, RepeatedKey{"k3", 1, static_cast<int>(wide.size()) - 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    std::optional<RepeatedKey> found = RepeatedKey{"left from before", 9, 9};
    const Value tree = parse(c.text, {.lenient = c.lenient, .repeatedKey = &found});
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (!found) continue;
    EXPECT_EQ(found->path, c.expected->path);
    EXPECT_EQ(found->line, c.expected->line);
    EXPECT_EQ(found->column, c.expected->column);
    // The tree is what the reader gives without the option: first place, last value.
    EXPECT_EQ(tree, parse(c.text, {.lenient = c.lenient}));
  }
  std::optional<RepeatedKey> found;
  EXPECT_THROW(parse(R"({"a": 1, "a": })", {.repeatedKey = &found}), ParseError);
}

}  // namespace
}  // namespace vesperline::json

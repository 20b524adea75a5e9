#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json/Json.h"
#include "support/text/Utf8.h"
#include "testing/TempDir.h"

namespace vesperline::json {
namespace {

TEST(Json, StrictReaderKeepsOrderAndLiteralNumberText) {
  Value v = parse(R"({"b": 1.50, "a": [1e3, -0.0, true, null, "x"], "c": {}})");
  ASSERT_TRUE(v.isObject());
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.members()[0].first, "b");
  EXPECT_EQ(v.members()[1].first, "a");
  EXPECT_EQ(v.find("b")->text(), "1.50");
  EXPECT_EQ(writeCompact(v), R"({"b":1.50,"a":[1e3,-0.0,true,null,"x"],"c":{}})");
}

TEST(Json, LenientReaderAcceptsBareKeysAndValues) {
  Value v = parse("{nightDate: 2025-05-01, name: M31, flag: true, n: 12, s: \"q\"}", {.lenient = true});
  EXPECT_EQ(v.find("nightDate")->type(), Type::STRING);
  EXPECT_EQ(v.find("nightDate")->text(), "2025-05-01");
  EXPECT_TRUE(v.find("flag")->isBool());
  EXPECT_TRUE(v.find("n")->isNumber());
  EXPECT_EQ(v.find("name")->text(), "M31");
  // A bare token ends at white space: "M 31" is not one token.
  EXPECT_THROW(parse("{name: M 31}", {.lenient = true}), ParseError);
}

TEST(Json, LenientBareWordsAreWrittenBackQuoted) {
  Value v = parse("{mode: fast}", {.lenient = true});
  EXPECT_EQ(writeCompact(v), R"({"mode":"fast"})");
}

TEST(Json, StrictReaderRefusesLenientForms) {
  for (const char* text : {"{a: 1}", R"({"a": bare})", R"({"a": NaN})", R"({"a": 01})", R"([1,])", "[1 2]", "",
                           "   ", R"({"a":1} x)", R"("unterminated)", "[\"tab\there\"]", R"({"a" 1})",
                           R"(["\x"])", R"(["\ud800"])", R"(["\udc00x"])"}) {
    EXPECT_THROW(parse(text), ParseError) << text;
  }
}

TEST(Json, DuplicateKeysKeepFirstPlaceAndLastValue) {
  Value v = parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_EQ(v.members().size(), 2u);
  EXPECT_EQ(v.members()[0].first, "a");
  EXPECT_EQ(v.members()[0].second.text(), "3");
}

// A reply the size of a forecast body limit must parse in linear time: every key is
// looked up in an index while the object is read, not searched member by member.
TEST(Json, LargeObjectsKeepFirstPlaceAndLastValueAtScale) {
  constexpr int KEYS = 100'000;
  std::string text = "{";
  for (int i = 0; i < KEYS; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k0\":\"again\",\"k99999\":true}";
  const Value v = parse(text);
  ASSERT_EQ(v.members().size(), static_cast<std::size_t>(KEYS));
  EXPECT_EQ(v.members()[0].first, "k0");
  EXPECT_EQ(v.members()[0].second.text(), "again");
  EXPECT_TRUE(v.members().back().second.boolValue());
  EXPECT_EQ(v.members()[12345].first, "k12345");
  EXPECT_EQ(v.find("k54321")->text(), "54321");
}

TEST(Json, ParseBudgetRefusesDocumentsWithTooManyValues) {
  std::string big = "[";
  for (int i = 0; i < 1000; ++i) big += "0,";
  big += "0]";
  EXPECT_NO_THROW(parse(big));
  try {
    parse(big, {.maxValues = 1000});
    FAIL() << "a document of 1002 values passed a budget of 1000";
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 1000 values"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(parse(R"({"a": [1, 2], "b": {"c": null}})", {.maxValues = 6}));
  EXPECT_THROW(parse(R"({"a": [1, 2], "b": {"c": null}})", {.maxValues = 5}), ParseError);
}

TEST(Json, ByteOrderMarkIsSkipped) {
  Value v = parse("\xEF\xBB\xBF{\"a\": 1}");
  EXPECT_EQ(v.find("a")->text(), "1");
}

TEST(Json, MalformedUtf8IsAnErrorWithLineAndColumnAndNoInputFragment) {
  const std::string secret = "SECRETKEY";
  const std::string text = "{\n  \"key\": \"" + secret + "\xC3\x28\"\n}";
  try {
    parse(text);
    FAIL() << "expected a parse error";
  } catch (const ParseError& e) {
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.column(), 20);
    EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos);
  }
  EXPECT_THROW(parse("[\"\xED\xA0\x80\"]"), ParseError);       // encoded surrogate
  EXPECT_THROW(parse("[\"\xC0\xAF\"]"), ParseError);           // overlong
  EXPECT_THROW(parse("{k: \xFF}", {.lenient = true}), ParseError);
  EXPECT_NO_THROW(parse("[\"\xF0\x9F\x94\xAD \xC3\xA9\"]"));    // 🔭 é
}

TEST(Json, SyntaxErrorsNeverQuoteTheInput) {
  const std::string text = R"({"astrosphericApiKey": "abc123secret" "x": 1})";
  try {
    parse(text);
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(std::string(e.what()).find("abc123secret"), std::string::npos);
    EXPECT_EQ(std::string(e.what()), "line 1, column 39: expected ',' or '}'");
  }
}

TEST(Json, EscapesDecodeAndOnlyQuoteBackslashAndControlsAreEscapedOnWrite) {
  Value v = parse(R"(["\u00e9\n\"\\\/\ud83d\udd2d\u0001"])");
  EXPECT_EQ(v.items()[0].text(), "\xC3\xA9\n\"\\/\xF0\x9F\x94\xAD\x01");
  EXPECT_EQ(writeCompact(v), "[\"\xC3\xA9\\n\\\"\\\\/\xF0\x9F\x94\xAD\\u0001\"]");
}

TEST(Json, DeepNestingIsRefusedNotACrash) {
  std::string deep(100000, '[');
  EXPECT_THROW(parse(deep), ParseError);
  std::string ok(300, '[');
  ok += std::string(300, ']');
  EXPECT_NO_THROW(parse(ok));
}

TEST(Json, PrettyLayoutMatchesTheFixtureByteForByte) {
  const std::string text = testing::readFixture("support/pretty.json");
  Value v = parse(text);
  EXPECT_EQ(writePretty(v), text);
  EXPECT_NE(text.back(), '\n');
}

// Text that is not UTF-8 (a file name from the disk, a foreign value) is written with
// each byte that does not start a well-formed sequence as U+FFFD, so that whatever the
// writers write, the strict reader reads; well-formed text comes out as it went in.
TEST(Json, WritersRepairMalformedUtf8AndKeepWellFormedText) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::string in;
    std::string written;  // between the quotes
  };
  const std::vector<Case> cases{
      {"ASCII", "M 31.json", "M 31.json"},
      {"two-, three- and four-byte characters", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xAD",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xAD"},
      {"the last code point and U+FFFD itself", "\xF4\x8F\xBF\xBF" + R, "\xF4\x8F\xBF\xBF" + R},
      {"a Latin-1 file name", "caf\xE9.json", "caf" + R + ".json"},
      {"a sequence cut at the end", "caf\xC3", "caf" + R},
      {"a three-byte sequence cut short", "\xE2\x82x", R + R + "x"},
      {"a four-byte sequence cut at the end", "\xF0\x9F\x94", R + R + R},
      {"an overlong slash", "\xC0\xAF", R + R},
      {"an overlong three-byte form", "\xE0\x80\xAF", R + R + R},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF", R + R + R + R},
      {"an encoded surrogate", "\xED\xA0\x80", R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"lone continuation bytes", "\x80" "a\xBF", R + "a" + R},
      {"bytes that never start a sequence", "\xFE\xFF", R + R},
      {"escapes around a repair", "\"\xFF\n", "\\\"" + R + "\\n"},
  };
  for (const Case& k : cases) {
    const std::string quoted = "\"" + k.written + "\"";
    EXPECT_EQ(quote(k.in), quoted) << k.what;
    // Values and keys, in both layouts.
    const Value tree = Value::object({{k.in, Value::array({Value::string(k.in)})}});
    for (const std::string& text : {writeCompact(tree), writePretty(tree)}) {
      EXPECT_NE(text.find(quoted), std::string::npos) << k.what;
      EXPECT_EQ(text::findMalformedUtf8(text), std::string::npos) << k.what;
      const Value back = parse(text);
      EXPECT_EQ(back.members().at(0).first, parse(quoted).text()) << k.what;
    }
  }
}

// A value nested hundreds of levels deep, as a config written elsewhere may carry: the
// pretty text stays within a small factor of the compact one, and reads back the same.
TEST(Json, PrettyTextOfADeepValueStaysSmall) {
  constexpr int DEPTH = 500;
  constexpr int NUMBERS = 20'000;
  const char* const spellings[] = {"1.50", "1e3", "-0.0", "7", "2.5E-4"};
  Value inner = Value::array();
  for (int i = 0; i < NUMBERS; ++i) inner.push(Value::numberText(spellings[i % 5]));
  Value deep = std::move(inner);
  for (int level = 1; level < DEPTH; ++level) {
    Value outer = Value::array();
    outer.push(std::move(deep));  // moved, not copied as an initializer list would be
    deep = std::move(outer);
  }
  const Value document = Value::object({{"outer", std::move(deep)}});
  const std::string compact = writeCompact(document);
  const std::string pretty = writePretty(document);
  EXPECT_LT(pretty.size(), 2 * compact.size()) << pretty.size() << " bytes pretty, " << compact.size() << " compact";
  EXPECT_EQ(parse(pretty), document);  // numbers compare by their literal text
  // The outer levels keep a line each; the deepest indentation is 32 levels.
  EXPECT_EQ(pretty.rfind("{\n    \"outer\": [\n        [\n            [\n", 0), 0u);
  EXPECT_NE(pretty.find("\n" + std::string(4 * 32, ' ') + "["), std::string::npos);
  EXPECT_EQ(pretty.find("\n" + std::string(4 * 33, ' ')), std::string::npos);
}

TEST(Json, NumbersFromDoublesUseTheShortestJavaForm) {
  EXPECT_EQ(Value::number(12).text(), "12.0");
  EXPECT_EQ(Value::number(1e-4).text(), "1.0E-4");
  EXPECT_THROW(Value::number(std::numeric_limits<double>::quiet_NaN()), EncodeError);
  EXPECT_TRUE(isNumberLiteral("-0.5e+3"));
  EXPECT_FALSE(isNumberLiteral("+1"));
  EXPECT_FALSE(isNumberLiteral(".5"));
  EXPECT_FALSE(isNumberLiteral("1."));
}

}  // namespace
}  // namespace vesperline::json

/*
 * Exercises the table-driven JSON codec: a record type lists its keys, members and rules once in
 * codec(), and decoding, encoding, comparing, hashing, printing and describing work from that one
 * table. Sample combines the rules, Inner nests inside it, and Filtered changes its value before
 * decoding. The tests on Sample decode through decodeText, which parses leniently and then applies
 * the decoder's own options. Doubles are compared by bit pattern with NaNs treated as one value,
 * and that also decides whether a field still equals its default when encoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/codec/Codec.h"

namespace vesperline::codec {
namespace {

enum class Colour { RED, GREEN };
}  // namespace

// An explicit specialisation cannot be declared inside the unnamed namespace, so that namespace
// closes above and reopens below. It must also come before the codec of Sample, which uses the
// colour names.
template <>
struct EnumNames<Colour> {
  static const std::vector<std::pair<Colour, std::string>>& values() {
    static const std::vector<std::pair<Colour, std::string>> v{{Colour::RED, "RED"}, {Colour::GREEN, "GREEN"}};
    return v;
  }
};

namespace {

struct Inner {
  double x = 0.0;
  static const RecordCodec<Inner>& codec() {
    // The table is built once, on the first call, and the same object is returned from then on.
    static const RecordCodec<Inner> c = [] {
      RecordCodec<Inner> r("Inner");
      r.required("x", &Inner::x);
      return r;
    }();
    return c;
  }
};

// A record with one field of every rule the file formats use.
struct Sample {
  std::string name;
  std::string date;
  std::int32_t count = 5;
  double ratio = 0.0;
  std::optional<std::string> secret;
  // Unset and empty are different values here: unset is left out when encoding, empty is written
  // as [].
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  Colour colour = Colour::RED;
  std::optional<bool> flag;

  static const RecordCodec<Sample>& codec() {
    static const RecordCodec<Sample> c = [] {
      RecordCodec<Sample> r("Sample");
      // The order of these calls is the order of keys in the output, in the text form and in the
      // missing-key message. masked() and nullFails() apply to the key added just before them,
      // secret and flag, so moving a line can change which key they affect.
      r.required("name", &Sample::name)
          .required("date", &Sample::date)
          .withDefault("count", &Sample::count)  // 5, from the member's initialiser
          .withDefault("ratio", &Sample::ratio, 0.0)
          .optional("secret", &Sample::secret)
          .masked()
          .optional("tags", &Sample::tags, Rule::PRESENT_ONLY)
          .optional("inner", &Sample::inner)
          .withDefault("items", &Sample::items, Rule::PRESENT_ONLY)
          .withDefault("colour", &Sample::colour, Colour::RED)
          .optional("flag", &Sample::flag, Rule::PRESENT_ONLY)
          .nullFails();
      return r;
    }();
    return c;
  }
};


// The parser is always lenient here, so unquoted keys such as count: 3 reach the decoder even with
// default options; o changes the decoding step alone.
Sample decodeText(const std::string& text, DecodeOptions o = {}) {
  return decode<Sample>(json::parse(text, {.lenient = true}), o);
}

TEST(Codec, RecordEqualityOfDoublesIsByBitPatternWithOneNaN) {
  const double nan = std::nan("");
  EXPECT_TRUE(sameDouble(nan, -nan));
  EXPECT_FALSE(sameDouble(0.0, -0.0));
  EXPECT_EQ(hashDouble(nan), hashDouble(-nan));
  EXPECT_TRUE(sameOptionalDouble(std::nullopt, std::nullopt));
  EXPECT_TRUE(sameOptionalDouble(nan, nan));
  EXPECT_FALSE(sameOptionalDouble(std::nullopt, 0.0));
  EXPECT_FALSE(sameOptionalDouble(0.0, -0.0));
  EXPECT_TRUE(sameDoubles({1.0, nan}, {1.0, nan}));
  EXPECT_FALSE(sameDoubles({1.0}, {1.0, 2.0}));
  EXPECT_FALSE(sameDoubles({0.0}, {-0.0}));
  const double inf = std::numeric_limits<double>::infinity();
  // Listed in ascending total order with no two equal, so the expected result follows from the
  // indexes: -0.0 at 2 against 0.0 at 3 gives 0 - 1 = -1. NaN sorts after infinity.
  const double ordered[] = {-inf, -1.0, -0.0, 0.0, 1e-300, inf, nan};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(compareTotal(ordered[i], ordered[j]), (i > j) - (i < j)) << i << " " << j;
      EXPECT_EQ(totalLess(ordered[i], ordered[j]), i < j);
    }
  }
  EXPECT_EQ(compareTotal(nan, -nan), 0);
}

TEST(Codec, MissingRequiredKeysAreAllNamedInOneError) {
  try {
    decodeText("{count: 3}");
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "Sample is missing the required keys name, date");
  }
  try {
    decodeText(R"({"name": "a"})");
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "Sample is missing the required key date");
  }
}

TEST(Codec, DefaultsNullsAndUnknownKeys) {
  Sample s = decodeText(R"({"name": "a", "date": "d", "unknown": {"deep": [1, 2]}, "secret": null, "inner": null})");
  EXPECT_EQ(s.count, 5);
  EXPECT_FALSE(s.secret.has_value());
  EXPECT_FALSE(s.inner.has_value());
  // null where a default exists, or on a key that refuses it, fails.
  EXPECT_THROW(decodeText(R"({"name": "a", "date": "d", "count": null})"), DecodeError);
  // flag is optional, so a missing key is fine, but nullFails() refuses an explicit null, unlike
  // secret above.
  EXPECT_THROW(decodeText(R"({"name": "a", "date": "d", "flag": null})"), DecodeError);
  EXPECT_THROW(decodeText(R"({"name": null, "date": "d"})"), DecodeError);
  // Array elements are never null.
  EXPECT_THROW(decodeText(R"({"name": "a", "date": "d", "items": [null]})"), DecodeError);
}

TEST(Codec, ErrorsNameTheKeyPath) {
  try {
    decodeText(R"({"name": "a", "date": "d", "items": [{"x": 1}, {"x": "no"}]})");
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "items[1].x: expected a number, found a string");
  }
  try {
    decodeText(R"({"name": "a", "date": "d", "colour": "BLUE"})");
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.path(), "colour");
  }
}

TEST(Codec, IntegerAndNumberTypesAreStrict) {
  EXPECT_EQ(decodeText(R"({"name": "a", "date": "d", "count": 1e3})").count, 1000);
  EXPECT_EQ(decodeText(R"({"name": "a", "date": "d", "count": 12.0})").count, 12);
  EXPECT_THROW(decodeText(R"({"name": "a", "date": "d", "count": 1.5})"), DecodeError);
  // 3000000000 is whole but above the 32-bit limit of 2147483647, so it is refused rather than
  // wrapped.
  EXPECT_THROW(decodeText(R"({"name": "a", "date": "d", "count": 3000000000})"), DecodeError);
  // Too large for a double is an error, while too small, as 1e-400 below, rounds to zero and is
  // accepted.
  EXPECT_THROW(decodeText(R"({"name": "a", "date": "d", "ratio": 1e400})"), DecodeError);
  EXPECT_EQ(decodeText(R"({"name": "a", "date": "d", "ratio": 1e-400})").ratio, 0.0);
  EXPECT_THROW(decodeText(R"({"name": "a", "date": "d", "ratio": NaN})"), DecodeError);
  EXPECT_THROW(decodeText(R"({"name": "a", "date": "d", "count": "7"})"), DecodeError);
  EXPECT_EQ(decodeText(R"({"name": "a", "date": "d", "count": "7"})", {.quotedNumbers = true}).count, 7);
  EXPECT_THROW(decodeText(R"({"name": "a", "date": "d", "ratio": "NaN"})", {.quotedNumbers = true}), DecodeError);
}

// Whether a number is whole is decided on its decimal text, never on the double it
// rounds to.
TEST(Codec, IntegerFieldsTakeOnlyTextThatIsExactlyWhole) {
  // 120e-1 is 12 once the exponent is applied to the digits. 9007199254740993 is 2^53 + 1, which
  // no double can hold, so a route through double would lose its last unit.
  const std::pair<const char*, std::int64_t> whole[] = {
      {"12", 12},          {"12.0", 12},      {"1.2e1", 12},        {"120e-1", 12},   {"-0", 0},
      {"0.000e5", 0},      {"-12.000", -12},  {"9007199254740993.0", 9007199254740993},
      {"9223372036854775807.000", INT64_MAX}, {"-9.223372036854775808e18", INT64_MIN}, {"0e-999999999999", 0},
  };
  for (const auto& [text, value] : whole) EXPECT_EQ(decode<std::int64_t>(json::parse(text)), value) << text;
  EXPECT_EQ(decode<std::int32_t>(json::parse("2147483647.000")), INT32_MAX);
  // As doubles, 1.0000000000000001 rounds to 1.0 and 1e-400 to 0.0, so a check on the rounded
  // value would wrongly accept them.
  for (const char* text : {"1e-400", "-1e-400", "2147483647.0000000001", "1.0000000000000001", "12.5", "1.25e1",
                           "1e-1", "0.1e1000000000000000000000"}) {
    EXPECT_THROW(decode<std::int64_t>(json::parse(text)), DecodeError) << text;
  }
  // Whole but out of range: 9223372036854775808 is one above INT64_MAX and -9223372036854775809
  // one below INT64_MIN. A huge exponent must be refused too.
  for (const char* text : {"9223372036854775808", "9.3e18", "1e19", "1e999999999999999999", "-9223372036854775809.0"}) {
    EXPECT_THROW(decode<std::int64_t>(json::parse(text)), DecodeError) << text;
  }
  EXPECT_THROW(decode<std::int32_t>(json::parse("2147483648.0")), DecodeError);
  EXPECT_THROW(decode<std::int32_t>(json::parse("-2.147483649e9")), DecodeError);
  // A number too small for a double keeps its sign.
  const double negativeUnderflow = decode<double>(json::parse("-1e-400"));
  EXPECT_EQ(negativeUnderflow, 0.0);
  // -0.0 == 0.0 holds, so the comparison above cannot see the sign and signbit has to.
  EXPECT_TRUE(std::signbit(negativeUnderflow));
  EXPECT_FALSE(std::signbit(decode<double>(json::parse("1e-400"))));
}

TEST(Codec, LenientFormsNeedTheirOptions) {
  const std::string text = R"({name: M31, date: 2025-05-01, flag: "true"})";
  EXPECT_THROW(decodeText(text), DecodeError);
  // quotedBooleans is all this text needs: the bare M31 and the bare date already decode as
  // strings.
  Sample s = decodeText(text, {.quotedBooleans = true});
  EXPECT_EQ(s.name, "M31");
  EXPECT_EQ(s.date, "2025-05-01");
  EXPECT_EQ(s.flag, true);
  // bareStrings lets an unquoted number fill a string field with its own text.
  EXPECT_EQ(decodeText("{name: 42, date: d}", {.bareStrings = true}).name, "42");
}

TEST(Codec, WriteDefaultsAndPresentOnly) {
  Sample s{.name = "a", .date = "d"};
  EXPECT_EQ(json::writeCompact(encode(s)), R"({"name":"a","date":"d"})");
  // writeDefaults adds the keys that equal their default, and null for the unset secret and inner.
  // tags, items and flag follow PRESENT_ONLY and stay out even so, as they hold nothing.
  EXPECT_EQ(json::writeCompact(encode(s, {.writeDefaults = true})),
            R"({"name":"a","date":"d","count":5,"ratio":0.0,"secret":null,"inner":null,"colour":"RED"})");
  s.tags = std::vector<std::int32_t>{};
  s.items = {Inner{1.5}};
  s.flag = false;
  s.ratio = -0.0;  // -0.0 differs from the default 0.0 and is written
  EXPECT_EQ(json::writeCompact(encode(s)),
            R"({"name":"a","date":"d","ratio":-0.0,"tags":[],"items":[{"x":1.5}],"flag":false})");
}

TEST(Codec, NonFiniteNumbersAreNotWritten) {
  Sample s{.name = "a", .date = "d"};
  s.ratio = std::nan("");
  EXPECT_THROW(encode(s), EncodeError);
}

TEST(Codec, EqualityComparesDoublesByBitsWithOneNaN) {
  Sample a{.name = "a", .date = "d"};
  Sample b = a;
  a.ratio = std::nan("");
  b.ratio = -std::nan("");
  EXPECT_TRUE(equal(a, b));
  // Equal records must hash alike, so the hash also has to treat the two NaNs as one.
  EXPECT_EQ(hashOf(a), hashOf(b));
  a.ratio = 0.0;
  b.ratio = -0.0;
  EXPECT_FALSE(equal(a, b));
  // An absent list differs from an empty one.
  a.ratio = b.ratio = 1.0;
  b.tags = std::vector<std::int32_t>{};
  EXPECT_FALSE(equal(a, b));
}

TEST(Codec, TextFormMasksTheSecret) {
  Sample s{.name = "a", .date = "d"};
  s.secret = "k3y";
  s.ratio = 1e-4;
  const std::string text = textOf(s);
  EXPECT_EQ(text,
            "Sample(name=a, date=d, count=5, ratio=1.0E-4, secret=****, tags=null, inner=null, items=[], colour=RED, "
            "flag=null)");
  EXPECT_EQ(text.find("k3y"), std::string::npos);
}

TEST(Codec, TypeDescriptionFollowsTheTable) {
  TypeRef d = Sample::codec().describe();
  ASSERT_EQ(d->kind, TypeDescription::Kind::RECORD);
  // Ten fields in table order, so index 6 is inner and 7 is items.
  ASSERT_EQ(d->fields.size(), 10u);
  EXPECT_EQ(d->fields[6].first, "inner");
  EXPECT_TRUE(d->fields[6].second->nullable);
  EXPECT_EQ(d->fields[6].second->name, "Inner");
  EXPECT_EQ(d->fields[7].second->kind, TypeDescription::Kind::LIST);
  EXPECT_EQ(d->fields[7].second->element->name, "Inner");
}

// A list whose decoding drops the entries marked "old" first.
struct Filtered {
  std::vector<std::int32_t> values;
  static const RecordCodec<Filtered>& codec() {
    static const RecordCodec<Filtered> c = [] {
      RecordCodec<Filtered> r("Filtered");
      r.withDefault("values", &Filtered::values, std::vector<std::int32_t>{})
          .decodeThrough([](const json::Value& v) {
            // A value that is not an array passes unchanged, so null still reaches the decoder and
            // fails there instead of turning into an empty list.
            if (!v.isArray()) return v;
            json::Value out = json::Value::array();
            for (const auto& item : v.items()) {
              if (!(item.isString() && item.text() == "old")) out.push(item);
            }
            return out;
          });
      return r;
    }();
    return c;
  }
};

TEST(Codec, DecodeThroughTransformsTheValueBeforeDecoding) {
  EXPECT_EQ(decode<Filtered>(json::parse(R"({"values": [1, "old", 2]})")).values, (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(decode<Filtered>(json::parse("{}")).values.empty());
  // What the transform passes on is judged as usual, with the key in the path.
  try {
    decode<Filtered>(json::parse(R"({"values": [1, "new"]})"));
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.path(), "values[1]");
  }
  EXPECT_THROW(decode<Filtered>(json::parse(R"({"values": null})")), DecodeError);
  // Encoding writes the record as it is.
  EXPECT_EQ(json::writeCompact(encode(Filtered{{3}})), R"({"values":[3]})");
}

}  // namespace
}  // namespace vesperline::codec

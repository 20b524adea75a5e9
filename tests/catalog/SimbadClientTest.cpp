/*
 * Checks the client that looks up an identifier in SIMBAD: it builds an ADQL query, sends it as a
 * form and turns the CSV reply into a record. Lookups run against a local test site whose replies
 * the tests choose and whose received requests they read back. A failed request gives no record
 * and one reported line, while a name the catalogue does not know gives no record and no line. The
 * query builder and the CSV parsers are also tested directly, without any request.
 */
#include "catalog/SimbadClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "catalog/SimbadTesting.h"

namespace vesperline::catalog {
namespace {

using testing::Lines;
using testing::table;
using testing::TapReply;
using testing::TapSite;

// The first line of the query without indentation, used to find where the statement begins.
constexpr const char* SELECT_LINE = "SELECT b.main_id, b.ra, b.dec, b.otype, b.galdim_majaxis, af.B, af.V";

TEST(SimbadClient, QueryTextAndFormForM31) {
  EXPECT_EQ(SimbadClient::buildQuery("M 31"),
            "SELECT b.main_id, b.ra, b.dec, b.otype, b.galdim_majaxis, af.B, af.V\n"
            "FROM   basic AS b\n"
            "JOIN   ident AS i  ON i.oidref  = b.oid\n"
            "LEFT JOIN allfluxes AS af ON af.oidref = b.oid\n"
            "WHERE  i.id = 'M 31'");
  const auto form = SimbadClient::formFor("M 31");
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"REQUEST", "doQuery"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"LANG", "ADQL"}));
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"FORMAT", "text/csv"}));
  EXPECT_EQ(form[3].first, "query");
  // Form encoding turns a blank into +, a line break into %0A and a quote into %27. Runs of blanks
  // in the query are kept, so three blanks after FROM become three plus signs.
  EXPECT_EQ(http::formEncode(form),
            "REQUEST=doQuery&LANG=ADQL&FORMAT=text%2Fcsv&query=SELECT+b.main_id%2C+b.ra%2C+b.dec%2C+b.otype%2C+b."
            "galdim_majaxis%2C+af.B%2C+af.V%0AFROM+++basic+AS+b%0AJOIN+++ident+AS+i++ON+i.oidref++%3D+b.oid%0ALEFT+"
            "JOIN+allfluxes+AS+af+ON+af.oidref+%3D+b.oid%0AWHERE++i.id+%3D+%27M+31%27");
}

// The text of the one string literal that must end the query, quotes un-doubled; fails
// the test when the tail holds a lone quote (the literal would end early).
std::string literalAtEnd(const std::string& query) {
  static const std::string opener = "WHERE  i.id = '";
  const auto at = query.find(opener);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return {};
  const std::string inner = query.substr(at + opener.size());
  EXPECT_TRUE(!inner.empty() && inner.back() == '\'');
  std::string out;
  // The last character is the closing quote, so the loop stops before it.
  for (std::size_t i = 0; i + 1 < inner.size(); ++i) {
    if (inner[i] != '\'') {
      out += inner[i];
      continue;
    }
    // A quote inside the literal needs a partner that is not the closing quote, hence i + 2 rather
    // than i + 1. For the identifier ' the tail is three quotes: the first two stand for one and
    // the third closes the literal.
    EXPECT_TRUE(i + 2 < inner.size() && inner[i + 1] == '\'') << "a lone quote ends the literal early at " << i;
    out += '\'';
    ++i;
  }
  return out;
}

TEST(SimbadClient, HostileIdentifiersStayInsideTheirOneLiteral) {
  // A backslash is no escape in ADQL, so the quote after it must still be doubled. The text %27
  // has to arrive as three characters and not turn into a quote on the way.
  const std::vector<std::string> identifiers = {
      "x' OR '1'='1",
      "M31'; DROP TABLE basic; --",
      "'",
      "''",
      "a\\' OR 1=1 --",
      "M31\nUNION SELECT * FROM basic",
      "A & B = C + D %27",
      "\u00d6dland \u2019s nebula \u2605",
  };
  // The reply does not matter here, only the request body, so every lookup is answered with a 503.
  TapSite site(TapReply{503, "", "text/plain"});
  Lines lines;
  SimbadClient client(SimbadClient::defaultClient(), {site.url()}, &SimbadTap::systemMillis, lines.sink());
  for (std::size_t k = 0; k < identifiers.size(); ++k) {
    const std::string& id = identifiers[k];
    SCOPED_TRACE(id);
    EXPECT_FALSE(client.resolve(id));
    // Index k works for requests and report lines alike only if each lookup sends one request and
    // reports one line, so a retry would break this.
    const auto fields = testing::decodeForm(site.requests().at(k).body);
    ASSERT_EQ(fields.size(), 4u);
    // Joining the names checks both their spelling and their order.
    EXPECT_EQ(fields[0].first + fields[1].first + fields[2].first + fields[3].first, "REQUESTLANGFORMATquery");
    const std::string& query = fields[3].second;
    EXPECT_EQ(query, SimbadClient::buildQuery(id));
    // If the SELECT line were missing, find would return npos, the largest value, and the
    // comparison would fail.
    EXPECT_TRUE(query.find(SELECT_LINE) < query.find("WHERE  i.id = '"));
    EXPECT_EQ(literalAtEnd(query), id);
    EXPECT_EQ(lines.all().at(k), "SIMBAD query failed for '" + id + "': SIMBAD (127.0.0.1) returned 503 Service Unavailable");
  }
}

TEST(SimbadClient, IdentifierWithAnIndentedLineBreakStaysOneLiteral) {
  // The template's indentation is cut by the smallest one, the identifier's lines
  // included: blanks after a break may go, but never a quote.
  const std::string id = "M31'\n  OR '1'='1";
  const std::string query = SimbadClient::buildQuery(id);
  // The identifier's second line is indented by two, less than the template, so two blanks are cut
  // from every line. OR loses both of its blanks, and the SELECT line keeps two.
  EXPECT_EQ(literalAtEnd(query), "M31'\nOR '1'='1");
  EXPECT_TRUE(query.starts_with(std::string("  ") + SELECT_LINE));
}

TEST(SimbadClient, ResolveReadsTheFirstRow) {
  TapSite site(table(testing::M31_REPLY));
  Lines lines;
  SimbadClient client(SimbadClient::defaultClient(), {site.url()}, &SimbadTap::systemMillis, lines.sink());
  const auto r = client.resolve("M31");
  ASSERT_TRUE(r);
  // The double blank is part of the catalogue's own name and is not folded.
  EXPECT_EQ(r->mainId, "M  31");
  EXPECT_DOUBLE_EQ(r->raDeg, 10.684708);
  EXPECT_DOUBLE_EQ(r->decDeg, 41.26875);
  EXPECT_EQ(r->otype, "AGx");
  EXPECT_EQ(r->vMag, 3.44);
  EXPECT_EQ(r->bMag, 4.36);
  EXPECT_EQ(r->sizeArcmin, 177.83);
  // Unknown to the catalogue: the header alone, no record and no line.
  site.answer(table("main_id,ra,dec,otype,galdim_majaxis,B,V\n"));
  EXPECT_FALSE(client.resolve("Nothing"));
  // This covers both lookups: neither a hit nor an unknown name is reported.
  EXPECT_TRUE(lines.all().empty());
  // A client with nowhere to report a failed lookup is refused when built, not when it fails.
  EXPECT_THROW(SimbadClient(SimbadClient::defaultClient(), {site.url()}, &SimbadTap::systemMillis, {}),
               std::invalid_argument);
}

TEST(SimbadClient, ParseCsvLine) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SimbadClient::parseCsvLine("a,b,c"), (V{"a", "b", "c"}));
  EXPECT_EQ(SimbadClient::parseCsvLine(",,"), (V{"", "", ""}));
  // An empty line is one empty field, not an empty list.
  EXPECT_EQ(SimbadClient::parseCsvLine(""), (V{""}));
  EXPECT_EQ(SimbadClient::parseCsvLine("\"NGC 1, part\",2"), (V{"NGC 1, part", "2"}));
  EXPECT_EQ(SimbadClient::parseCsvLine("\"say \"\"hi\"\"\",x"), (V{"say \"hi\"", "x"}));
  // A quote may open and close in the middle of a field, and the comma between the two is then
  // plain text.
  EXPECT_EQ(SimbadClient::parseCsvLine("ab\"c,d\"e,f"), (V{"abc,de", "f"}));
  // Outside quotes, a doubled quote merely opens and closes an empty quoted part. Only inside
  // quotes does it stand for a quote character.
  EXPECT_EQ(SimbadClient::parseCsvLine("a\"\"b"), (V{"ab"}));
  EXPECT_EQ(SimbadClient::parseCsvLine("\"open, to the end"), (V{"open, to the end"}));
  // Blanks are kept at this level; trimming is left to parseCsv.
  EXPECT_EQ(SimbadClient::parseCsvLine(" a , b "), (V{" a ", " b "}));
}

TEST(SimbadClient, ParseCsv) {
  // An absent expected value means that the body must give no record at all.
  struct Case {
    std::string what;
    std::string body;
    std::optional<SimbadRecord> expected;
  };
  const SimbadRecord full{"M  31", 10.5, 41.25, "AGx", 3.44, 4.36, 177.8};
  // Columns are found by name, and only the first data row is read. A missing or unusable main_id,
  // ra or dec refuses the row, as does a row shorter than its header, while a bad magnitude or
  // size merely leaves that field empty. Numbers must be plain decimals: +1. and -.5 pass, but
  // 0x10, nan and inf do not, nor does 1e999, which overflows a double.
  const std::vector<Case> cases = {
      {"columns by name in any order, case and quoting",
       "\"V\", \"DEC\" ,Main_ID,otype,RA,galdim_majaxis,B\n3.44,41.25,\"M  31\",AGx,10.5,177.8,4.36\n", full},
      {"blank lines and white space around lines",
       "\n  main_id,ra,dec,otype,galdim_majaxis,B,V  \r\n\r\n \"M  31\",10.5,41.25,AGx,177.8,4.36,3.44 \n", full},
      {"quoted main id with a comma", "main_id,ra,dec\n\"NAME Foo, Bar\",1,2\n",
       SimbadRecord{"NAME Foo, Bar", 1, 2, "", {}, {}, {}}},
      {"first of two rows", "main_id,ra,dec\nA,1,2\nB,3,4\n", SimbadRecord{"A", 1, 2, "", {}, {}, {}}},
      {"header only", "main_id,ra,dec,otype\n", std::nullopt},
      {"short row", "main_id,ra,dec,otype,V\nA,1,2,X\n", std::nullopt},
      {"empty main id", "main_id,ra,dec\n  ,1,2\n", std::nullopt},
      {"bad ra", "main_id,ra,dec\nA,abc,2\n", std::nullopt},
      {"empty dec", "main_id,ra,dec\nA,1,\n", std::nullopt},
      {"ra nan", "main_id,ra,dec\nA,nan,2\n", std::nullopt},
      {"ra infinity", "main_id,ra,dec\nA,inf,2\n", std::nullopt},
      {"dec out of double range", "main_id,ra,dec\nA,1,1e999\n", std::nullopt},
      {"hexadecimal ra", "main_id,ra,dec\nA,0x10,2\n", std::nullopt},
      {"bad V gives no magnitude", "main_id,ra,dec,V,B\nA,1,2,bright,5.5\n", SimbadRecord{"A", 1, 2, "", {}, 5.5, {}}},
      {"infinite V and size are absent", "main_id,ra,dec,V,galdim_majaxis\nA,1,2,1e999,-1E400\n",
       SimbadRecord{"A", 1, 2, "", {}, {}, {}}},
      {"plain decimal forms", "main_id,ra,dec,V\nA,+1.,-.5,1.5e-1\n", SimbadRecord{"A", 1, -0.5, "", 0.15, {}, {}}},
      {"missing column", "main_id,dec\nA,2\n", std::nullopt},
      {"html", "<html>main_id,ra,dec\nA,1,2</html>", std::nullopt},
      {"empty", "  ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = SimbadClient::parseCsv(c.body);
    // This stops the test on a mismatch, so expected is known to hold a value when it is
    // dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected) << codec::textOf(*got);
    }
  }
}

}  // namespace
}  // namespace vesperline::catalog

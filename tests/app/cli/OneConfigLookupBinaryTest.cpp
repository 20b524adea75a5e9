/*
 * Runs the built program as a separate process against fake catalogue sites and checks its exit
 * code, its output and how many requests each site received. A Program object owns the working
 * folder and the home that its runs share, so what one run stores there the next can read. The
 * first test depends on that order: it looks a name up, destroys the site, then runs again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "catalog/SimbadTesting.h"
#include "support/files/Files.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

namespace vesperline::cli {
namespace {

using testing::BinaryResult;
using testing::BinaryRun;
using testing::linesOf;
using testing::runBinary;
using testing::table;
using testing::TapReply;
using testing::TapSite;
using testing::TempDir;

// A target named only "M31" is looked up through the fake catalogue sites, once per
// computer: the second run is served from the per-user cache.
class Program {
 public:
  BinaryResult run(const std::string& mirrors, const std::string& config) const {
    return runBinary(BinaryRun{{"-D", "vesperline.simbad.mirrors=" + mirrors, "-D",
                                "vesperline.replication.nowEpochSec=1784000000", config},
                               cwd_.path(),
                               {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  std::string config(const std::string& name) const {
    std::string text = testing::readFixture("app/cli/one-config-by-name.json");
    // The 5 characters replaced are M31 with its two quotes. A fixture without that text makes
    // replace throw, and the name goes in unescaped, so it must not hold a quote or backslash.
    text.replace(text.find("\"M31\""), 5, "\"" + name + "\"");
    return cwd_.write(name + ".json", text).string();
  }

 private:
  TempDir cwd_;
  TempDir home_;
};

std::size_t countLines(const std::string& text, const std::string& start) {
  const auto lines = linesOf(text);
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

TEST(OneConfigLookupBinary, LooksUpOnceThenServesTheCache) {
  const Program program;
  const std::string config = program.config("M31");
  auto site = std::make_unique<TapSite>(table(testing::M31_REPLY));
  // Copied out now because the second run needs the same address after the site is destroyed.
  const std::string url = site->url();
  BinaryResult r = program.run(url, config);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(site->asked(), 1u);
  EXPECT_NE(r.out.find("\nM  31 "), std::string::npos) << r.out;  // the catalogue's main id
  site.reset();  // the catalogue is gone: the cache answers

  r = program.run(url, config);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(countLines(r.err, "SIMBAD query failed"), 0u) << r.err;
  EXPECT_NE(r.out.find("\nM  31 "), std::string::npos) << r.out;  // the catalogue's main id
}

TEST(OneConfigLookupBinary, UnknownNamesAndFailingSitesStopTheLoad) {
  const Program program;
  // A header with no rows is a valid answer that matches nothing, so the target stays unresolved
  // but no query counts as failed.
  TapSite unknown(table("main_id,ra,dec,otype,galdim_majaxis,B,V\n"));
  BinaryResult r = program.run(unknown.url(), program.config("Nowhere 1"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("SIMBAD could not resolve target: 'Nowhere 1'"), std::string::npos) << r.err;
  EXPECT_EQ(countLines(r.err, "SIMBAD query failed"), 0u) << r.err;

  TapSite primary(TapReply{503, "", "text/plain"});
  TapSite mirror(TapReply{200, "<html>busy</html>", "text/html"});
  // M31 must not be cached here, which holds because this test has its own home and no lookup in
  // it has succeeded.
  r = program.run(primary.url() + "," + mirror.url(), program.config("M31"));
  EXPECT_EQ(r.exitCode, 1);
  // Two sites fail, the first with status 503 and the second with HTML under status 200, yet one
  // line reports the whole query.
  EXPECT_EQ(countLines(r.err, "SIMBAD query failed for 'M31': "), 1u) << r.err;
  EXPECT_NE(r.err.find("SIMBAD query failed for 'M31': SIMBAD (127.0.0.1) did not answer with a table\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("SIMBAD could not resolve target: 'M31'"), std::string::npos) << r.err;
  EXPECT_EQ(primary.asked(), 1u);
  EXPECT_EQ(mirror.asked(), 1u);
}

}  // namespace
}  // namespace vesperline::cli

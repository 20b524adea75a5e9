/*
 * Each test runs the real binary's plan command as a child process, with local fake catalogue
 * sites in place of SIMBAD. A fixture config is stripped of one target's coordinates, so the run
 * must resolve the name from a site or from the per-user cache. The working folder and home folder
 * live as long as the fixture object, so a second run in the same test sees the cache the first
 * one left. Results are judged by exit code, standard error, request counts and the files written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "catalog/SimbadTesting.h"
#include "support/files/Files.h"
#include "support/text/Utf8.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// plan on a config whose target is named only, against fake catalogue sites: looked up
// once per computer, then served from the per-user cache.
namespace vesperline::pipeline {
namespace {

using testing::BinaryResult;
using testing::BinaryRun;
using testing::table;
using testing::TapReply;
using testing::TapSite;
using testing::TempDir;

constexpr const char* M27_REPLY =
    "main_id,ra,dec,otype,galdim_majaxis,B,V\n"
    "\"M  27\",299.901579,22.721098,\"PN\",8.0,7.6,7.4\n";

class PlanLookup {
 public:
  // Builds the config, writes it to the working folder and runs plan on it. The mirrors argument
  // is a comma-separated list of site URLs, and the extra settings are "-D", "key=value" pairs.
  // The name goes into the JSON unescaped, so it must be plain text. HOME points at the temporary
  // home and XDG_CONFIG_HOME gets no value, which puts the per-user files under that home's
  // .config folder.
  BinaryResult plan(const std::string& mirrors, const std::string& name, std::vector<std::string> settings = {}) const {
    std::string text = testing::readFixture("app/pipeline/two-nights.json");
    // Must match the fixture text exactly, indentation included. If it is not found, the
    // expectation fails and replace then throws std::out_of_range.
    const std::string stored = "\"name\": \"M 27\",\n            \"raDeg\": 299.9016,\n            \"decDeg\": 22.7211,";
    const auto at = text.find(stored);
    EXPECT_NE(at, std::string::npos);
    // Replacing all three fields with the name alone removes the coordinates, which is what forces
    // a lookup.
    text.replace(at, stored.size(), "\"name\": \"" + name + "\",");
    const std::string config = cwd_.write("config.json", text).string();
    std::vector<std::string> args = {"-D", "vesperline.simbad.mirrors=" + mirrors, "-D",
                                     "vesperline.forecast.keylessDefault=stub", "-D",
                                     "vesperline.replication.nowEpochSec=1786564800"};
    // Extra settings go in before the command word, since every -D pair here precedes "plan".
    args.insert(args.end(), settings.begin(), settings.end());
    for (const char* a : {"plan", "--strategy=greedy"}) args.emplace_back(a);
    args.insert(args.end(), {config, "none", "tonight.json"});
    return testing::runBinary(
        BinaryRun{args, cwd_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  const TempDir& cwd() const { return cwd_; }
  const TempDir& home() const { return home_; }

 private:
  TempDir cwd_;
  TempDir home_;
};

// Counts lines that begin with the given text, so the same words in the middle of a line do not
// count.
std::size_t countLines(const std::string& text, const std::string& start) {
  const auto lines = testing::linesOf(text);
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

TEST(PlanLookupBinary, LooksUpOnceThenServesTheCache) {
  const PlanLookup run;
  // Held by pointer so that the site can be shut down halfway through the test.
  auto site = std::make_unique<TapSite>(table(M27_REPLY));
  // Copied now because the second run still needs the address after the site is destroyed.
  const std::string url = site->url();
  BinaryResult r = run.plan(url, "M27");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(site->asked(), 1u);
  EXPECT_TRUE(std::filesystem::exists(run.cwd() / "tonight.json"));
  site.reset();  // the catalogue is gone: the cache answers

  // Without this, the last check could be met by the first run's plan file.
  std::filesystem::remove(run.cwd() / "tonight.json");
  r = run.plan(url, "M27");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The site is down, so a second query would have been reported as failed; no such line means
  // none was tried.
  EXPECT_EQ(countLines(r.err, "SIMBAD query failed"), 0u) << r.err;
  EXPECT_TRUE(std::filesystem::exists(run.cwd() / "tonight.json"));
}

TEST(PlanLookupBinary, UnknownNamesAndFailingSitesStopTheLoad) {
  const PlanLookup run;
  // A header with no rows is a valid answer meaning "no such object", so the name is unresolved
  // but no query failure is reported.
  TapSite unknown(table("main_id,ra,dec,otype,galdim_majaxis,B,V\n"));
  BinaryResult r = run.plan(unknown.url(), "Nowhere 1");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("SIMBAD could not resolve target: 'Nowhere 1'"), std::string::npos) << r.err;
  EXPECT_EQ(countLines(r.err, "SIMBAD query failed"), 0u) << r.err;

  TapSite primary(TapReply{503, "", "text/plain"});
  TapSite mirror(TapReply{502, "", "text/plain"});
  r = run.plan(primary.url() + "," + mirror.url(), "M27");
  EXPECT_NE(r.exitCode, 0);
  // Both sites fail, yet there is one failure line for the target, and it carries the last site's
  // error: 502 from the mirror, not 503 from the first.
  EXPECT_EQ(countLines(r.err, "SIMBAD query failed for 'M27': "), 1u) << r.err;
  EXPECT_NE(r.err.find("SIMBAD query failed for 'M27': SIMBAD (127.0.0.1) returned 502 Bad Gateway\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("SIMBAD could not resolve target: 'M27'"), std::string::npos) << r.err;
}

// A site answering in bytes that are not UTF-8 fails that attempt: the next site's answer
// is planned, and the plan file and the cache file (the local store off) stay UTF-8 with
// the cache's earlier entries kept.
TEST(PlanLookupBinary, AReplyThatIsNotUtf8FailsItsSiteAndNothingOfItIsKept) {
  const PlanLookup run;
  const auto cacheFile = run.home() / ".config" / "vesperline" / "simbad_cache.json";
  std::filesystem::create_directories(cacheFile.parent_path());
  // Compact JSON in the form the program writes, because the check below compares this text byte
  // for byte with the start of the new file.
  const std::string earlier =
      R"({"M 33":{"mainId":"M  33","raDeg":23.46,"decDeg":30.66,"otype":"GiG","vMag":null,"bMag":null,)"
      R"("sizeArcmin":null}})";
  files::writeFileDurably(cacheFile, earlier);
  // C3 opens a two-byte UTF-8 sequence, but 28 is an ASCII "(" and no continuation byte, so the
  // name is malformed.
  TapSite broken(table("main_id,ra,dec,otype,galdim_majaxis,B,V\n\"M  \xC3\x28 27\",299.9,22.7,\"PN\",8,7.6,7.4\n"));
  TapSite good(table(M27_REPLY));
  const BinaryResult r =
      run.plan(broken.url() + "," + good.url(), "M27", {"-D", "vesperline.localStore.disabled=true"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(broken.asked(), 1u);
  EXPECT_EQ(good.asked(), 1u);
  const std::string plan = files::readFile(run.cwd() / "tonight.json");
  EXPECT_EQ(text::findMalformedUtf8(plan), std::string::npos);
  const std::string cache = files::readFile(cacheFile);
  EXPECT_EQ(text::findMalformedUtf8(cache), std::string::npos);
  // The old text without its closing brace, followed by a comma, must open the new file: the
  // earlier entry is unchanged and the new one comes after it.
  EXPECT_TRUE(cache.starts_with(earlier.substr(0, earlier.size() - 1) + ",")) << cache;
  // The new key is "M 27" with one space. Neither the typed "M27" nor the catalogue's "M  27" with
  // two spaces would match this search.
  EXPECT_NE(cache.find("\"M 27\""), std::string::npos) << cache;
}

}  // namespace
}  // namespace vesperline::pipeline

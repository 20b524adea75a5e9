/*
 * Resolves object names through a repository wired to a cache file in a temporary directory and to
 * fake TAP sites on the loopback address. A lookup goes to the cache first, then to the client,
 * and a found record is stored back under its keys; the tests follow that path by counting
 * requests, entries, log lines and reported failures. The tables at the end check two pure
 * mappings, with no site or cache involved.
 */
#include "catalog/SimbadRepository.h"

#include <gtest/gtest.h>

#include <thread>

#include "catalog/IdentifierKey.h"
#include "catalog/SimbadTesting.h"
#include "store/LocalStore.h"
#include "support/log/Log.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "support/text/Utf8.h"
#include "testing/TempDir.h"

namespace vesperline::catalog {
namespace {

using testing::Lines;
using testing::table;
using testing::TapReply;
using testing::TapSite;
using testing::TempDir;

// Members are destroyed in reverse order, so the directory goes after the cache and the repository
// that work on its file. The client and the cache report into the same lines, so an empty list
// means neither had anything to report.
struct Fixture {
  TempDir dir;
  settings::ScopedSetting off{store::LocalStore::DISABLED_SETTING, "true"};
  Lines lines;
  std::shared_ptr<SimbadCache> cache;
  std::shared_ptr<SimbadRepository> repository;

  explicit Fixture(std::vector<std::string> mirrors) {
    dir.write(SimbadCache::FILE_NAME, "{}");
    cache = std::make_shared<SimbadCache>(dir / SimbadCache::FILE_NAME, lines.sink());
    auto client = std::make_shared<const SimbadClient>(SimbadClient::defaultClient(), std::move(mirrors),
                                                       &SimbadTap::systemMillis, lines.sink());
    repository = std::make_shared<SimbadRepository>(client, cache);
  }
};

TEST(SimbadRepository, AHitNeedsNoNetworkAndLogsTheIdentifierAsAsked) {
  Fixture f({});  // any lookup would fail with "no SIMBAD mirror configured"
  // The fields after the type are V, B and size: this record has a B magnitude of 4.36 and no V.
  f.cache->put("M 31", SimbadRecord{"M  31", 10.684708, 41.26875, "AGx", std::nullopt, 4.36, std::nullopt});
  log::setLevel(SimbadRepository::LOGGER, log::Level::DEBUG);
  log::Capture capture;
  const auto dso = f.repository->resolve("m31");
  // Put back before the first ASSERT, which leaves the test on failure and would otherwise keep
  // the debug level for later tests.
  log::setLevel(SimbadRepository::LOGGER, log::Level::INFO);
  ASSERT_TRUE(dso);
  EXPECT_EQ(dso->catalog, "M");
  EXPECT_EQ(dso->magnitude, 4.36);  // B when there is no V
  EXPECT_TRUE(f.lines.all().empty());
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"SimbadRepository debug SIMBAD cache hit: 'm31'"});
}

TEST(SimbadRepository, ALookupIsCachedUnderTheAskedAndTheMainIdentifiersKeys) {
  TapSite site(table(testing::M31_REPLY));
  Fixture f({site.url()});
  log::Capture capture;
  ASSERT_TRUE(f.repository->resolve("m31"));
  // Same key as the main identifier: one entry.
  EXPECT_EQ(f.cache->entries().size(), 1u);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "SimbadRepository info SIMBAD resolving: 'm31'",
                                 "SimbadRepository info SIMBAD resolved 'm31' \u2192 M  31 (RA=10.685\u00b0, Dec=41.269\u00b0)",
                             }));
  // The site gives the M 31 reply to any question, so this adds the asked key beside the main
  // identifier's, which is already there.
  ASSERT_TRUE(f.repository->resolve("Andromeda Galaxy"));
  const auto entries = f.cache->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].first, "ANDROMEDA GALAXY");
  EXPECT_EQ(site.asked(), 2u);
  // Later lookups by either identifier are hits, in this run and the next.
  SimbadCache reread(f.dir / SimbadCache::FILE_NAME, f.lines.sink());
  EXPECT_EQ(reread.entries(), entries);
  ASSERT_TRUE(f.repository->resolve("andromeda   galaxy"));
  ASSERT_TRUE(f.repository->resolve("M  31"));
  EXPECT_EQ(site.asked(), 2u);
  EXPECT_TRUE(f.lines.all().empty());
}

TEST(SimbadRepository, NothingIsCachedWhenTheLookupFails) {
  TapSite site(table("main_id,ra,dec\n"));
  Fixture f({site.url()});
  EXPECT_FALSE(f.repository->resolve("Nowhere 1"));
  site.answer(TapReply{503, "", "text/plain"});
  EXPECT_FALSE(f.repository->resolve("M31"));
  EXPECT_TRUE(f.cache->entries().empty());
  // One line for two misses: a table with a header and no rows means not found and is not
  // reported, while a 503 is a failure and is.
  EXPECT_EQ(f.lines.all(), std::vector<std::string>{
                               "SIMBAD query failed for 'M31': SIMBAD (127.0.0.1) returned 503 Service Unavailable"});
}

// A reply naming its object in bytes that are not UTF-8 is no answer: the lookup fails,
// nothing of it is cached, and the cache file keeps its earlier entries as UTF-8 JSON.
TEST(SimbadRepository, AReplyThatIsNotUtf8IsNeitherUsedNorCached) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the name is
  // malformed while the rest of the row is good.
  TapSite site(table("main_id,ra,dec,otype,galdim_majaxis,B,V\n\"M  \xC3\x28\",10.7,41.3,\"AGx\",1,2,3\n"));
  Fixture f({site.url()});
  f.cache->put("M 33", SimbadRecord{"M  33", 23.46, 30.66, "GiG", std::nullopt, std::nullopt, std::nullopt});
  const std::string before = files::readFile(f.dir / SimbadCache::FILE_NAME);
  EXPECT_FALSE(f.repository->resolve("M31"));
  EXPECT_EQ(site.asked(), 1u);
  EXPECT_EQ(files::readFile(f.dir / SimbadCache::FILE_NAME), before);
  EXPECT_EQ(text::findMalformedUtf8(before), std::string::npos);
  ASSERT_EQ(f.lines.all().size(), 1u);
  EXPECT_TRUE(f.lines.all()[0].starts_with("SIMBAD query failed for 'M31': the reply is not valid UTF-8"))
      << f.lines.all()[0];
  // The next run loads the earlier entry.
  EXPECT_EQ(SimbadCache(f.dir / SimbadCache::FILE_NAME, f.lines.sink()).entries().size(), 1u);
}

TEST(SimbadRepository, ConcurrentLookupsShareTheMarksAndTheCache) {
  TapSite down(TapReply{503, "", "text/plain"});
  TapSite up(table(testing::M31_REPLY));
  Fixture f({down.url(), up.url()});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&f, i] {
      // The names run 0-2, 10-12, 20-22 and 30-32, so no two lookups share a key and none is
      // answered by another's cached record.
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(f.repository->resolve("Name " + std::to_string(i * 10 + k)));
    });
  }
  for (auto& t : threads) t.join();
  // Twelve asked keys and the main identifier's, each once.
  EXPECT_EQ(f.cache->entries().size(), 13u);
  EXPECT_EQ(up.asked(), 12u);
  // How often the failing site is asked depends on timing: threads that start before its first
  // mark is set may ask it too.
  EXPECT_GE(down.asked(), 1u);
  EXPECT_TRUE(f.lines.all().empty());
}

TEST(SimbadRepository, MainIdentifierMapping) {
  struct Case {
    std::string mainId;
    std::string catalog;
    std::int32_t id;
  };
  // A number is taken when the text is M, NGC or IC in upper case, blanks, then ASCII digits that
  // fit an int32: 2147483647 is the largest, and 2147483648 falls back to SIMBAD with id 0. A
  // trailing letter, a missing blank and Arabic-Indic digits fall back as well.
  const std::vector<Case> cases = {
      {"M  31", "M", 31},          {"NGC 7000", "NGC", 7000},      {" IC\t1396 ", "IC", 1396},
      {"NGC 2070A", "SIMBAD", 0},  {"MESSIER 31", "SIMBAD", 0},    {"ngc 224", "SIMBAD", 0},
      {"NAME Andromeda Galaxy", "SIMBAD", 0},                      {"M31", "SIMBAD", 0},
      {"NGC 2147483647", "NGC", 2147483647},                       {"NGC 99999999999", "SIMBAD", 0},
      {"NGC 2147483648", "SIMBAD", 0},                             {"M \u0663\u0661", "SIMBAD", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mainId);
    const SimbadRecord r{c.mainId, 10.0, 20.0, "G", 3.0, 4.0, 5.0};
    const DeepSkyObject d = SimbadRepository::toDeepSkyObject(r);
    EXPECT_EQ(d.catalog, c.catalog);
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.name, c.mainId);  // untrimmed, blanks kept
    EXPECT_EQ(d.simbadMainId, c.mainId);
    EXPECT_EQ(d.type, "G");
    EXPECT_EQ(d.magnitude, 3.0);
    EXPECT_EQ(d.vMag, 3.0);
    EXPECT_EQ(d.bMag, 4.0);
    EXPECT_EQ(d.sizeArcmin, 5.0);
  }
  EXPECT_FALSE(SimbadRepository::toDeepSkyObject(SimbadRecord{"X", 1, 2, "", std::nullopt, std::nullopt, std::nullopt})
                   .magnitude);
}

TEST(IdentifierKey, NormalizeIdentifier) {
  // MESSIER becomes M wherever it stands, blanks, hyphens and underscores go, and each run of
  // digits loses its leading zeros but keeps its last digit: 000 gives 0. The dot stays and splits
  // runs, so 1000.01 gives 1000.1, while the zeros inside 1010 and at the end of 10.050 stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Messier 031", "M31"},  {"M 31", "M31"},         {"m-031", "M31"},         {"M_31", "M31"},
      {"NGC 0224", "NGC224"},  {"ic_1396", "IC1396"},   {"HAT-P-7 b", "HATP7B"},  {"TOI-1000.01", "TOI1000.1"},
      {"M00", "M0"},           {"M0", "M0"},            {"NGC1010", "NGC1010"},   {"007", "7"},
      {" -_ ", ""},            {"0", "0"},              {"000", "0"},             {"A00B", "A0B"},
      {"MESSIERMESSIER1", "MM1"}, {"\u00a0messier\t042\u2003", "M42"},           {"10.050", "10.50"},
  };
  for (const auto& [raw, key] : cases) EXPECT_EQ(normalizeIdentifier(raw), key) << raw;
}

}  // namespace
}  // namespace vesperline::catalog

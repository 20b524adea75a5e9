#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/BinaryRun.h"
#include "app/run/ReplicationProperties.h"
#include "catalog/SimbadTap.h"
#include "export/TransitExport.h"
#include "forecast/AstrosphericProvider.h"
#include "forecast/ForecastHistory.h"
#include "forecast/ForecastSources.h"
#include "forecast/SevenTimerProvider.h"
#include "store/LocalStore.h"
#include "store/SharedStores.h"
#include "support/files/Files.h"
#include "testing/TempDir.h"
#include "transit/TransitElementsRefresh.h"

// The README is what a user plans their nights from: what it quotes of the program and
// the names it tells the user to type must be the program's own.
namespace vesperline::cli {
namespace {

using vesperline::testing::BinaryResult;
using vesperline::testing::BinaryRun;
using vesperline::testing::TempDir;

std::string readme() { return files::readFile(vesperline::testing::sourcePath("README.md")); }

// The text of the fenced block whose first line is `firstLine`, with its last newline;
// empty when the README has no such block.
std::string fencedBlockStartingWith(const std::string& text, const std::string& firstLine) {
  const std::string open = "```\n" + firstLine + "\n";
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return "";
  const std::size_t body = start + 4;
  const std::size_t close = text.find("\n```", body);
  if (close == std::string::npos) return "";
  return text.substr(body, close + 1 - body);
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.'; }

// Every "vesperline.<group>.<name>" the text holds, each once, also where it is glued to
// "-D": the names of settings. A file name such as vesperline.db has a single part after
// the prefix and is not one.
std::set<std::string> settingNamesIn(std::string_view text) {
  std::set<std::string> names;
  const std::string_view prefix = "vesperline.";
  for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    std::size_t end = at + prefix.size();
    while (end < text.size() && isNameChar(text[end])) ++end;
    std::string name(text.substr(at, end - at));
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (std::count(name.begin(), name.end(), '.') >= 2) names.insert(name);
  }
  return names;
}

// The text of the section under the heading `heading` ("## Settings"), up to the next
// heading of its level.
std::string_view sectionOf(std::string_view text, std::string_view heading) {
  const std::size_t start = text.find(std::string("\n") + std::string(heading) + "\n");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find("\n## ", start + heading.size() + 1);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Every id of every "--plugin-capabilities=<ids>" the text holds.
std::vector<std::string> capabilityIdsGiven(std::string_view text) {
  std::vector<std::string> ids;
  const std::string_view flag = "--plugin-capabilities=";
  for (std::size_t at = text.find(flag); at != std::string_view::npos; at = text.find(flag, at + 1)) {
    std::size_t end = at + flag.size();
    while (end < text.size() && (isNameChar(text[end]) || text[end] == '-' || text[end] == ',')) ++end;
    const std::string_view list = text.substr(at + flag.size(), end - at - flag.size());
    std::size_t from = 0;
    while (from <= list.size()) {
      const std::size_t comma = std::min(list.find(',', from), list.size());
      if (comma > from) ids.emplace_back(list.substr(from, comma - from));
      from = comma + 1;
    }
  }
  return ids;
}

// The first cells of the table that follows the header "| id | what it unlocks |", each
// written as `id`.
std::vector<std::string> capabilityTableIds(std::string_view text) {
  std::vector<std::string> ids;
  std::size_t at = text.find("| id | what it unlocks |\n");
  if (at == std::string_view::npos) return ids;
  at = text.find('\n', at) + 1;
  while (at < text.size() && text[at] == '|') {
    const std::size_t end = text.find('\n', at);
    const std::string_view row = text.substr(at, end - at);
    if (row.starts_with("| `")) {
      const std::size_t close = row.find('`', 3);
      ids.emplace_back(row.substr(3, close - 3));
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return ids;
}

// Every setting the program reads under a name of its own.
const std::set<std::string>& programSettings() {
  static const std::set<std::string> names = {
      forecast::ForecastSources::KEYLESS_DEFAULT_SETTING,
      forecast::AstrosphericProvider::BASE_URL_SETTING,
      forecast::SevenTimerProvider::BASE_URL_SETTING,
      forecast::ForecastHistory::DISABLED_SETTING,
      transit::TransitElementsRefresh::EXO_CLOCK_BASE_URL_SETTING,
      transit::TransitElementsRefresh::NASA_ARCHIVE_BASE_URL_SETTING,
      store::LocalStore::DISABLED_SETTING,
      store::SharedStores::DISABLED_PROPERTY,
      store::SharedStores::NO_EXIT_PUBLISH_PROPERTY,
      catalog::SimbadTap::MIRRORS_SETTING,
      run::ReplicationProperties::FIXED_GENERATIONS,
      run::ReplicationProperties::POPULATION,
      run::ReplicationProperties::SEED,
      run::ReplicationProperties::NOW_EPOCH_SEC,
  };
  return names;
}

TEST(Readme, ItsUsageBlockIsWhatTheProgramPrintsWithoutArguments) {
  const TempDir cwd;
  const TempDir home;
  const BinaryResult r = vesperline::testing::runBinary(
      BinaryRun{{}, cwd.path(), {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  ASSERT_EQ(r.exitCode, 0);
  const std::string block = fencedBlockStartingWith(readme(), "Usage: Vesperline <session-config.json>");
  ASSERT_FALSE(block.empty()) << "the README shows no usage block";
  EXPECT_EQ(block, r.err);
}

TEST(Readme, EverySettingItNamesIsOneTheProgramReadsAndItsListNamesThemAll) {
  const std::string text = readme();
  const std::set<std::string> named = settingNamesIn(text);
  for (const std::string& name : named) {
    EXPECT_TRUE(programSettings().contains(name)) << name << " is named in the README but read by no code";
  }
  const std::set<std::string> listed = settingNamesIn(sectionOf(text, "## Settings"));
  for (const std::string& name : programSettings()) {
    EXPECT_TRUE(listed.contains(name)) << name << " is missing from the README's Settings section";
  }
}

TEST(Readme, EveryCapabilityIdItNamesIsKnownAndItsTableListsThemAll) {
  const std::string text = readme();
  const std::vector<std::string>& known = exporter::PluginCapabilities::known();
  const auto isKnown = [&](const std::string& id) { return std::find(known.begin(), known.end(), id) != known.end(); };
  const std::vector<std::string> given = capabilityIdsGiven(text);
  EXPECT_FALSE(given.empty());
  for (const std::string& id : given) EXPECT_TRUE(isKnown(id)) << "--plugin-capabilities=" << id;
  const std::vector<std::string> table = capabilityTableIds(text);
  for (const std::string& id : table) EXPECT_TRUE(isKnown(id)) << id << " is in the README's table";
  for (const std::string& id : known) {
    EXPECT_EQ(std::count(table.begin(), table.end(), id), 1) << id << " must have one row in the README's table";
  }
}

}  // namespace
}  // namespace vesperline::cli

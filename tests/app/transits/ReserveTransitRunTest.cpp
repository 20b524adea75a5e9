/*
 * Runs ReserveTransit::run on real element and config files in a temporary directory, with a hook
 * that acts between its decision and its rewrite of the config. The set-up lists the night's
 * transits first, so a pick carries the window start that the listing printed. The hook plays
 * another program or a second run, and the tests read the config back to see what was kept. Ids
 * are numbered as they are drawn, so id-1 in the file means the first decision was committed, and
 * id-2 that it was made again. The last case checks failure texts and needs no files.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "ReserveTransitFixtures.h"
#include "app/configedit/ConfigRewrite.h"
#include "app/transits/ReserveTransit.h"
#include "app/transits/TransitsCommand.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/TempDir.h"

// `run` with every hook set: a fixed now, counted ids, and another writer changing the
// config between the decision and the rewrite.
namespace vesperline::transits {
namespace {

using namespace fixtures;
using vesperline::testing::TempDir;

// The time of every decision here.
const text::Instant AT_NOON{NOON, 0};

// GoogleTest builds a new fixture object for each test, so the directory is fresh and the id
// counters start at 0. The config begins with no targets, so a first reservation has to create its
// host as well.
class ReserveTransitRun : public ::testing::Test {
 protected:
  ReserveTransitRun() {
    dir_.write("el.json", elementsJson(polarPlanets()));
    dir_.write("cfg.json", configJson("[]"));
    std::ostringstream err;
    const auto listed = transits::TransitsCommand::run(config(), text::parseLocalDate("2025-03-13"), std::nullopt, store(),
                                                       nullptr, text::Instant{NOON, 0}, std::nullopt, std::nullopt, err);
    // std::get throws if the listing failed, which stops a broken set-up here. The pick needs the
    // window start exactly as listed, so it is read back from the row's text; without a Polar-1 b
    // row start_ would keep its default value.
    for (const auto& row : std::get<transits::TransitsCommand::Wrote>(listed).report.candidates) {
      if (row.planetName == "Polar-1 b") start_ = *text::parseInstant(row.windowStartUtc);
    }
  }
  std::string config() const { return (dir_ / "cfg.json").string(); }
  transit::TransitElementsStore store() const { return transit::TransitElementsStore::forNamedFile(dir_ / "el.json"); }
  ReserveTransit::Pick pick() const {
    ReserveTransit::Pick p;
    p.night = *text::parseLocalDate("2025-03-13");
    p.planet = "Polar-1 b";
    p.windowStart = start_;
    p.elements = store();
    return p;
  }
  // Hooks drawing "id-1", "id-2", … and "host-1", "host-2", …
  ReserveTransit::Hooks hooks(std::function<void()> afterDecision) {
    ReserveTransit::Hooks h;
    // Counting up before use makes the first id "id-1" and leaves ids_ equal to the number of ids
    // drawn, which the tests read as the number of decisions. The lambdas hold `this`, so the
    // hooks must not outlive the fixture.
    h.newId = [this] { return "id-" + std::to_string(++ids_); };
    h.newHostId = [this] { return "host-" + std::to_string(++hostIds_); };
    h.afterDecision = std::move(afterDecision);
    return h;
  }

  TempDir dir_;
  text::Instant start_;
  int ids_ = 0;
  int hostIds_ = 0;
};

// A new key order and an unknown key do not touch what was decided, so run commits the decision it
// already has, but onto the file as the other program left it.
TEST_F(ReserveTransitRun, ReorderedKeysMeanwhileKeepTheFirstDecision) {
  const auto outcome = ReserveTransit::run(config(), pick(), AT_NOON, std::cerr, hooks([this] {
    // The same config saved by another program: other key order, a key of its own.
    const json::Value tree = json::parse(files::readFile(config()));
    std::string text = "{\"anotherProgramsKey\": true";
    // The added key already stands first, so each member can follow a comma; walking from rbegin
    // reverses the order.
    for (auto it = tree.members().rbegin(); it != tree.members().rend(); ++it) {
      text += ", " + json::writeCompact(json::Value::string(it->first)) + ": " + json::writeCompact(it->second);
    }
    files::replaceFile(config(), text + "}");
  }));
  const auto* reserved = std::get_if<ReserveTransit::Reserved>(&outcome);
  // The streamed text is evaluated when the assertion fails, and then the outcome holds a Failed,
  // so std::get does not throw on the passing path.
  ASSERT_NE(reserved, nullptr) << std::get<ReserveTransit::Failed>(outcome).message;
  EXPECT_TRUE(reserved->configWritten);
  EXPECT_FALSE(reserved->reservationExisted);
  EXPECT_EQ(reserved->reservationId, "id-1");
  EXPECT_EQ(ids_, 1);  // decided once
  const std::string text = files::readFile(config());
  EXPECT_NE(text.find("anotherProgramsKey"), std::string::npos);
  EXPECT_NE(text.find("\"id\": \"id-1\""), std::string::npos);
}

TEST_F(ReserveTransitRun, TheSameTransitReservedMeanwhileWritesNothing) {
  std::string afterOther;
  const auto outcome = ReserveTransit::run(config(), pick(), AT_NOON, std::cerr, hooks([&] {
    // Another program, which takes no lock, saves the config with this very pick reserved.
    const std::string copy = (dir_ / "other.json").string();
    // The second run works on a copy, because a run on the config itself would meet the lock that
    // the outer run holds. Its result then replaces the config.
    files::replaceFile(copy, files::readFile(config()));
    ReserveTransit::Hooks other;
    other.newId = [] { return std::string("other"); };
    // A failing ASSERT returns from this lambda, not from the test.
    ASSERT_TRUE(
        std::holds_alternative<ReserveTransit::Reserved>(ReserveTransit::run(copy, pick(), AT_NOON, std::cerr, other)));
    afterOther = files::readFile(copy);
    files::replaceFile(config(), afterOther);
  }));
  ASSERT_TRUE(std::holds_alternative<ReserveTransit::Failed>(outcome));
  EXPECT_EQ(std::get<ReserveTransit::Failed>(outcome).message,
            "The config changed while this pick was being reserved; nothing was written. Pick again.");
  EXPECT_EQ(files::readFile(config()), afterOther);
  EXPECT_NE(afterOther.find("\"id\": \"other\""), std::string::npos);
}

TEST_F(ReserveTransitRun, AnUnrelatedChangeMeanwhileIsDecidedAgain) {
  const auto outcome = ReserveTransit::run(config(), pick(), AT_NOON, std::cerr, hooks([this] {
    std::string text = files::readFile(config());
    // The last brace in the text closes the root object, so the key lands at the root.
    text.insert(text.rfind('}'), ", \"gaGenerations\": 77");
    files::replaceFile(config(), text);
  }));
  const auto* reserved = std::get_if<ReserveTransit::Reserved>(&outcome);
  ASSERT_NE(reserved, nullptr) << std::get<ReserveTransit::Failed>(outcome).message;
  EXPECT_EQ(reserved->reservationId, "id-2");  // the second decision's own ids
  const json::Value written = json::parse(files::readFile(config()));
  EXPECT_EQ(written.find("gaGenerations")->text(), "77");
  EXPECT_EQ(written.find("reservations")->items()[0].find("id")->text(), "id-2");
  // With no targets in the config the host is created too, and its id also comes from the second
  // draw: host-1 went with the first decision.
  EXPECT_EQ(written.find("targets")->items()[0].find("targetId")->text(), "host-2");
}

// Another command that rewrites the config waits for the lock this run holds from its
// first read to its commit, and then refuses, changing nothing.
TEST_F(ReserveTransitRun, AnotherRewriteMeanwhileWaitsForTheLockAndRefuses) {
  // exchange sets the wait to 100 ms and returns the old value. The setting is shared by the whole
  // process, so it is put back straight after the run, ahead of any ASSERT that could leave the
  // test early.
  const std::int64_t wait = configedit::ConfigRewrite::lockWaitMs.exchange(100);
  std::optional<ReserveTransit::Outcome> other;
  const auto outcome = ReserveTransit::run(config(), pick(), AT_NOON, std::cerr, hooks([&] {
    ReserveTransit::Hooks otherHooks;
    // The outer run cannot go on until this hook returns, so the lock stays held for the whole
    // wait and the nested run has to give up.
    other = ReserveTransit::run(config(), pick(), AT_NOON, std::cerr, otherHooks);
  }));
  configedit::ConfigRewrite::lockWaitMs = wait;
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(std::holds_alternative<ReserveTransit::Failed>(*other));
  EXPECT_EQ(std::get<ReserveTransit::Failed>(*other).message, configedit::ConfigRewrite::busyMessage(config()));
  const auto* reserved = std::get_if<ReserveTransit::Reserved>(&outcome);
  ASSERT_NE(reserved, nullptr) << std::get<ReserveTransit::Failed>(outcome).message;
  EXPECT_EQ(reserved->reservationId, "id-1");
  EXPECT_EQ(ids_, 1);  // decided once: nothing changed the config meanwhile
}

// Two flags choose the opening words: with neither set nothing was written, configWritten alone
// speaks of the reservation, and both together of an updated config. A missing error text is shown
// as "null".
TEST(ReserveTransitReserved, ContainerFailureLeadIns) {
  ReserveTransit::Reserved r;
  EXPECT_EQ(r.containerFailure("out.json", std::nullopt), "Its container could not be written to out.json: null. Pick again.");
  r.configWritten = true;
  EXPECT_EQ(r.containerFailure("out.json", "disk full"),
            "The reservation was written, but its container could not be written to out.json: disk full. Pick again.");
  r.reservationExisted = true;
  EXPECT_EQ(r.containerFailure("o", "m"),
            "The config was updated (the host brought back or the earlier pick removed), but its container could not "
            "be written to o: m. Pick again.");
}

}  // namespace
}  // namespace vesperline::transits

/*
 * Checks how an exposure cycle is turned into text and JSON: a digest over its units, the filter
 * order and labels, and the body that ties a run of slots to the cycle. cycleBodyOf matches the
 * plans of imaging slots to units by address, counts their frames and asks a callback for the
 * starting phase; exposureCycleProperty then writes that body with the target's identity.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "export/CycleExport.h"
#include "export/ExportTesting.h"

namespace vesperline::exporter {
namespace {

using ::testing::ElementsAre;
using namespace vesperline::exporter::testing;

// The count comes third here but last in CycleUnit and in the digest line: Ha, 300, 2 gives
// "Ha|300|100|10||2", the empty field being the unset readout.
CycleUnit unit(const std::string& f, std::int32_t sub, std::int32_t count, std::optional<std::int32_t> readout = {},
               std::int32_t gain = 100, std::int32_t offset = 10) {
  return CycleUnit(FilterType(f), sub, gain, offset, readout, count);
}

TEST(CycleDigest, FirstSixteenHexOfSha256OfTheUnitLines) {
  // "Ha|300|100|10||2", "Ha|300|100|10|1|2" and "L|300|100|10||2\nR|300|100|10||1".
  EXPECT_EQ(cycleDigest({unit("Ha", 300, 2)}), "777433bcf7c18d42");
  EXPECT_EQ(cycleDigest({unit("Ha", 300, 2, 1)}), "8d28b8e10f41d254");
  EXPECT_EQ(cycleDigest({unit("L", 300, 2), unit("R", 300, 1)}), "871b1705d635cf9f");
  // Order, case, gain and offset all count.
  const std::string base = cycleDigest({unit("L", 300, 2), unit("R", 300, 1)});
  EXPECT_NE(cycleDigest({unit("R", 300, 1), unit("L", 300, 2)}), base);
  EXPECT_NE(cycleDigest({unit("l", 300, 2), unit("R", 300, 1)}), base);
  EXPECT_NE(cycleDigest({unit("L", 300, 2, std::nullopt, 101), unit("R", 300, 1)}), base);
  EXPECT_NE(cycleDigest({unit("L", 300, 2, std::nullopt, 100, -1), unit("R", 300, 1)}), base);
}

TEST(CycleText, LabelsAndOrder) {
  EXPECT_EQ(cycleOrderText(ExposureCycle({unit("L", 300, 2), unit("R", 300, 1)})), "L, R, L");
  // The exposure is shown where a filter occurs with more than one: L has 300 and 60, R has 300
  // alone.
  EXPECT_THAT(unitLabels({unit("L", 300, 1), unit("L", 60, 1), unit("R", 300, 1), unit("L", 300, 1)}),
              ElementsAre("L 300 s", "L 60 s", "R", "L 300 s"));
  // Each round takes one frame from every unit that has some left: 0, 1, 2, then 0 for the second
  // L.
  EXPECT_THAT(ExposureCycle({unit("L", 300, 2), unit("R", 300, 1), unit("G", 300, 1)}).order(),
              ElementsAre(0, 1, 2, 0));
}

struct VisitRun {
  ExposureCycle cycle{{unit("L", 300, 2), unit("R", 300, 1, 1)}};
  TargetRef host = target("Host", 10.0, 20.0, 0.0, std::string("host-1"));
  BlockRef l = block(host, plan("L"));
  BlockRef r = block(host, plan("R", 300, 1, 1));
  // The pointers lead into the blocks held by l and r, so those must be built first and stay
  // alive.
  std::vector<const FilterPlan*> plans{&l->filterPlan, &r->filterPlan};
};

TEST(CycleBody, MatchesPlansByIdentityAndCountsFrames) {
  VisitRun v;
  const LockRun run{v.host,
                    {other(SlotType::SLEW, v.host, 1000, 60), imaging(v.host, v.l, 1060, 2),
                     imaging(v.host, v.r, 1660, 1), imaging(v.host, v.l, 1960, 1)},
                    1060};
  int calls = 0;
  const auto body = cycleBodyOf(v.cycle, v.plans, run, [&](std::int64_t at) {
    ++calls;
    // Where the first imaging slot begins, not the slew at 1000.
    EXPECT_EQ(at, 1060);
    return -1;
  });
  ASSERT_TRUE(body);
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(body->planned(), ElementsAre(3, 1));
  EXPECT_THAT(body->pairs(), ElementsAre(0, 0, 1));  // 0,1,0 started at its last entry

  const json::Value p = exposureCycleProperty(*body, *v.host);
  // The phase is written as the callback gave it, -1, though it counts from the end of the order.
  // ReadoutMode is left out for L, which has none.
  EXPECT_EQ(json::writeCompact(p),
            "{\"TargetId\":\"host-1\",\"TargetName\":\"Host\",\"Digest\":\"" + cycleDigest(v.cycle.units()) +
                "\",\"StartPhase\":-1,\"Pairs\":[0,0,1],\"Units\":["
                "{\"Filter\":\"L\",\"ExposureSeconds\":300,\"Gain\":100,\"Offset\":10,\"CountPerCycle\":2,"
                "\"Planned\":3},"
                "{\"Filter\":\"R\",\"ExposureSeconds\":300,\"Gain\":100,\"Offset\":10,\"ReadoutMode\":1,"
                "\"CountPerCycle\":1,\"Planned\":1}]}");

  // A value-equal copy of a visit plan is not the visit's plan.
  const BlockRef copy = block(v.host, v.l->filterPlan);
  const LockRun foreign{v.host, {imaging(v.host, copy, 1060, 2)}, 1060};
  EXPECT_FALSE(cycleBodyOf(v.cycle, v.plans, foreign, [&](std::int64_t) {
    ADD_FAILURE() << "phaseAt called without a body";
    return 0;
  }));
  // No frames: no body.
  const LockRun empty{v.host, {imaging(v.host, v.l, 1060, 0)}, 1060};
  EXPECT_FALSE(cycleBodyOf(v.cycle, v.plans, empty, [](std::int64_t) { return 0; }));
}

TEST(CycleBody, PhaseEqualToTheOrderLengthIsPhaseZero) {
  VisitRun v;
  const LockRun run{v.host, {imaging(v.host, v.r, 0, 1)}, 0};
  const auto at0 = cycleBodyOf(v.cycle, v.plans, run, [](std::int64_t) { return 0; });
  const auto at3 = cycleBodyOf(v.cycle, v.plans, run, [](std::int64_t) { return 3; });
  EXPECT_EQ(at0->pairs(), at3->pairs());
  EXPECT_THAT(at0->planned(), ElementsAre(0, 1));
  const TargetRef anonymous = target("Anon", 1.0, 1.0);
  // Without an id, TargetId is left out and the name leads. The target comes from the argument,
  // not from the run.
  EXPECT_EQ(exposureCycleProperty(*at0, *anonymous).members().front().first, "TargetName");
}

}  // namespace
}  // namespace vesperline::exporter

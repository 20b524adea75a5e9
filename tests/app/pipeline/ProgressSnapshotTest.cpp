/*
 * Checks how progress text becomes a VesperlineProgressSnapshot and how a snapshot is written
 * back. The reading is lenient about notation and unknown keys but strict about values, and it
 * throws for the whole text instead of returning the part that was sound. Writing leaves out
 * fields that hold their defaults, which works because the reading fills them in again.
 */
#include <gtest/gtest.h>

#include "app/pipeline/ProgressSnapshot.h"
#include "support/json/Json.h"

namespace vesperline::pipeline {
namespace {

TEST(ProgressSnapshot, EmptyObjectIsTheEmptySnapshot) {
  EXPECT_EQ(readProgressSnapshot("{}"), VesperlineProgressSnapshot{});
  EXPECT_EQ(readProgressSnapshot(" {\n} "), VesperlineProgressSnapshot{});
}

TEST(ProgressSnapshot, ReadsLenientlyAndSkipsUnknownKeysAtEveryLevel) {
  // Bare keys, the quoted word true for a bool and the bare word RUNNING for a text are all
  // accepted. Extra, Unknown and Mystery sit in the snapshot, a target and a frame, one at each
  // level.
  const VesperlineProgressSnapshot s = readProgressSnapshot(R"({
    GeneratedAtUtc: "2026-07-16T01:00:00Z", Extra: 1, MarksVisitRows: "true",
    Targets: [
      {Name: "M 31", PlannedCount: null, CompletedCount: 5, Status: RUNNING, Unknown: [1, 2]},
      {"Name": "visit", "ReservationId": "r1", "Cycle": true, "NextUnit": 2,
       "Frames": [{"Filter": " ha ", "ExposureSeconds": 300.0, "Gain": 100, "Offset": 10,
                   "ReadoutMode": -1, "Completed": -3, "CountPerCycle": 3, "Mystery": {}}]}
    ]})");
  EXPECT_TRUE(s.MarksVisitRows);
  EXPECT_FALSE(s.MarksReservationRows);
  ASSERT_EQ(s.Targets.size(), 2u);
  EXPECT_EQ(s.Targets[0].Name, "M 31");
  // Null is allowed for this optional count and leaves it empty; for MarksVisitRows it rejects the
  // file, as the next test shows.
  EXPECT_FALSE(s.Targets[0].PlannedCount.has_value());
  EXPECT_EQ(s.Targets[0].CompletedCount, 5);
  EXPECT_EQ(s.Targets[0].Status, "RUNNING");
  ASSERT_TRUE(s.Targets[1].Frames.has_value());
  EXPECT_EQ((*s.Targets[1].Frames)[0].ExposureSeconds, 300.0);
  EXPECT_EQ((*s.Targets[1].Frames)[0].ReadoutMode, -1);
}

// Any one defect rejects the whole file, its valid rows included.
TEST(ProgressSnapshot, RejectsTheWholeFileOnOneDefect) {
  // An empty text is refused too, although {} is a valid empty snapshot.
  const char* bad[] = {
      R"({"Targets": [{"Name": "M 31", "CompletedCount": 1}, {"PlannedCount": 3}]})",  // a row without Name
      R"({"GeneratedAtUtc": null})",                                                  // null where none is allowed
      R"({"MarksVisitRows": null})",
      R"({"Targets": null})",
      R"({"Targets": [{"Name": null}]})",
      R"({"Targets": [{"Name": "a", "PlannedCount": 2147483648}]})",  // beyond 32 bits
      R"({"Targets": [{"Name": "a", "PlannedCount": 1.5}]})",
      R"({"Targets": [{"Name": "a", "Frames": [{"ExposureSeconds": NaN}]}]})",
      R"({"Targets": {}})",
      R"(null)",
      R"()",
  };
  for (const char* text : bad) {
    EXPECT_ANY_THROW(readProgressSnapshot(text)) << text;
  }
}

TEST(ProgressSnapshot, MalformedTextNamesItsPositionNotItsContent) {
  try {
    readProgressSnapshot("{\n  \"Targets\": [\n    {\"Name\": \"secret\",,}\n  ]\n}");
    FAIL() << "accepted";
  } catch (const json::ParseError& e) {
    // Lines are counted from 1, and the doubled comma stands after the second line break.
    EXPECT_EQ(e.line(), 3);
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
}

TEST(ProgressSnapshot, WritesOnlyWhatDiffersFromTheDefaultsAndReadsItBack) {
  VesperlineProgressSnapshot s;
  s.MarksReservationRows = true;
  VesperlineTargetProgress row;
  row.Name = "M 31";
  row.CompletedCount = 4;
  s.Targets.push_back(row);
  const std::string text = json::writeCompact(codec::encode(s));
  // The order is that of the fields, not of the assignments above: Targets comes before
  // MarksReservationRows, which was set first.
  EXPECT_EQ(text, R"({"Targets":[{"Name":"M 31","CompletedCount":4}],"MarksReservationRows":true})");
  EXPECT_EQ(readProgressSnapshot(text), s);
}

}  // namespace
}  // namespace vesperline::pipeline

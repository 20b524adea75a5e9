#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/codec/Codec.h"

// The progress snapshot that the imaging plugin writes while NINA runs a plan: for each
// container of the running sequence, the frames planned and completed tonight and NINA's
// status; for a reserved visit, the exposure cycle it runs and where it continues. The
// program only reads it, and never writes or changes the file. Keys are PascalCase; an
// explicit null is allowed only on the keys that hold optional values.
namespace vesperline::pipeline {

// One unit of a cycle row.
struct VesperlineFrameRun {
  std::optional<std::string> Filter;
  std::optional<double> ExposureSeconds;  // may hold a fraction as written
  std::optional<std::int32_t> Gain;
  std::optional<std::int32_t> Offset;
  std::optional<std::int32_t> ReadoutMode;
  std::optional<std::int32_t> Planned;
  std::optional<std::int32_t> Completed;
  std::optional<std::int32_t> CountPerCycle;

  static const codec::RecordCodec<VesperlineFrameRun>& codec();
  friend bool operator==(const VesperlineFrameRun& a, const VesperlineFrameRun& b) { return codec().equal(a, b); }
};

// One progress row: a target container's, or (with a reservation id) a reserved window's.
struct VesperlineTargetProgress {
  std::string Name;  // required
  std::optional<std::int32_t> PlannedCount;
  std::optional<std::int32_t> CompletedCount;
  std::optional<std::string> Status;
  std::optional<std::string> ReservationId;
  std::optional<std::string> TargetId;
  std::optional<std::vector<VesperlineFrameRun>> Frames;
  std::optional<bool> Cycle;
  std::optional<std::int32_t> NextUnit;

  static const codec::RecordCodec<VesperlineTargetProgress>& codec();
  friend bool operator==(const VesperlineTargetProgress& a, const VesperlineTargetProgress& b) {
    return codec().equal(a, b);
  }
};

// The root of the file. The default value is the empty snapshot: no rows, every mark
// false, which treats every target as not yet started tonight.
struct VesperlineProgressSnapshot {
  std::string GeneratedAtUtc;  // kept as text, never parsed
  std::vector<VesperlineTargetProgress> Targets;
  bool MarksReservationRows = false;
  bool MarksMovingFrames = false;
  bool MarksVisitRows = false;

  static const codec::RecordCodec<VesperlineProgressSnapshot>& codec();
  friend bool operator==(const VesperlineProgressSnapshot& a, const VesperlineProgressSnapshot& b) {
    return codec().equal(a, b);
  }
};

// A snapshot from a file's text, read with the side files' lenient settings. Any defect rejects the whole text:
// json::ParseError (with line and column) for malformed JSON, codec::DecodeError (with
// the key path) for a value that does not fit, a row without Name or a forbidden null.
VesperlineProgressSnapshot readProgressSnapshot(std::string_view text);

}  // namespace vesperline::pipeline

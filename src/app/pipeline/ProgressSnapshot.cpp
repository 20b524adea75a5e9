/*
 * Maps the plugin's progress JSON to three record types, and parses a whole text in one call. Each
 * codec() builds its key table on first use and then hands out that same table, and the equality
 * operators compare through it too. A key missing from a table is therefore missing from both
 * decoding and comparison.
 */
#include "app/pipeline/ProgressSnapshot.h"

#include "app/outputs/OutputFiles.h"

namespace vesperline::pipeline {

const codec::RecordCodec<VesperlineFrameRun>& VesperlineFrameRun::codec() {
  using F = VesperlineFrameRun;
  // A function-local static is built once, even when threads race to make the first call, so the
  // returned reference stays valid until the program ends.
  static const codec::RecordCodec<F> c = [] {
    codec::RecordCodec<F> r("VesperlineFrameRun");
    r.optional("Filter", &F::Filter)
        .optional("ExposureSeconds", &F::ExposureSeconds)
        .optional("Gain", &F::Gain)
        .optional("Offset", &F::Offset)
        .optional("ReadoutMode", &F::ReadoutMode)
        .optional("Planned", &F::Planned)
        .optional("Completed", &F::Completed)
        .optional("CountPerCycle", &F::CountPerCycle);
    return r;
  }();
  return c;
}

const codec::RecordCodec<VesperlineTargetProgress>& VesperlineTargetProgress::codec() {
  using P = VesperlineTargetProgress;
  static const codec::RecordCodec<P> c = [] {
    codec::RecordCodec<P> r("VesperlineTargetProgress");
    // Name is the one required key, because rows are grouped by it. The others stay empty when
    // absent, so later code can tell "not reported" from zero.
    r.required("Name", &P::Name)
        .optional("PlannedCount", &P::PlannedCount)
        .optional("CompletedCount", &P::CompletedCount)
        .optional("Status", &P::Status)
        .optional("ReservationId", &P::ReservationId)
        .optional("TargetId", &P::TargetId)
        .optional("Frames", &P::Frames)
        .optional("Cycle", &P::Cycle)
        .optional("NextUnit", &P::NextUnit);
    return r;
  }();
  return c;
}

const codec::RecordCodec<VesperlineProgressSnapshot>& VesperlineProgressSnapshot::codec() {
  using S = VesperlineProgressSnapshot;
  static const codec::RecordCodec<S> c = [] {
    codec::RecordCodec<S> r("VesperlineProgressSnapshot");
    // With withDefault an absent key leaves the member's default, so a snapshot that names no
    // marks reads as all marks false.
    r.withDefault("GeneratedAtUtc", &S::GeneratedAtUtc)
        .withDefault("Targets", &S::Targets)
        .withDefault("MarksReservationRows", &S::MarksReservationRows)
        .withDefault("MarksMovingFrames", &S::MarksMovingFrames)
        .withDefault("MarksVisitRows", &S::MarksVisitRows);
    return r;
  }();
  return c;
}

VesperlineProgressSnapshot readProgressSnapshot(std::string_view text) {
  return outputs::cliJson::read<VesperlineProgressSnapshot>(text);
}

}  // namespace vesperline::pipeline

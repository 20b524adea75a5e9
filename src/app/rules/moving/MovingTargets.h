#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config/MotionConfig.h"
#include "app/config/TailOffsets.h"
#include "app/rules/moving/OrbitErrorEstimate.h"
#include "astronomy/MosaicGeometry.h"
#include "model/ImagingSession.h"
#include "model/MovingTrack.h"
#include "model/Site.h"
#include "model/Target.h"
#include "model/TwilightRange.h"
#include "support/text/Iso8601.h"

// Comets, asteroids and date-windowed targets in the plan: their tracks and windows (or
// the one sentence saying why one cannot be planned), their admission to the planned
// nights, and the notes the user reads about them. Pure functions, no state of their own.
namespace vesperline::MovingTargets {

using OrbitalTrackRef = std::shared_ptr<const OrbitalTrack>;

// The planner's input for one target record of the config.
struct MovingSpec {
  std::optional<std::string> targetId;
  std::string displayName;  // name, else designation, else SIMBAD id, else "An unnamed target"
  std::optional<MotionConfig> motion;
  std::optional<std::string> windowStartUtc;  // as written in the config
  std::optional<std::string> windowEndUtc;
  std::optional<TailOffsetConfig> tailOffset;

  // A spec with a motion or a window bound is judged; any other passes through.
  bool needsId() const { return motion.has_value() || windowStartUtc.has_value() || windowEndUtc.has_value(); }
  // The offset in force for a comet, else none.
  std::optional<TailOffsetConfig> activeTailOffset() const { return TailOffsets::activeOf(motion, tailOffset); }
};

// The planner's verdict on every spec; entry i of each list belongs to spec i. A refused
// spec has no track, no model and no window. Immutable.
struct MovingPlan {
  std::vector<MovingSpec> specs;
  std::vector<std::optional<std::string>> refusals;
  std::vector<OrbitalTrackRef> tracks;              // null: no motion, or refused
  std::vector<MotionRef> models;                    // the framed model of each track (null without one)
  std::vector<std::vector<TargetWindow>> windowsBySpec;  // empty or one window

  // One entry per wanted id that has an unrefused track, the first spec of an id
  // winning, sorted by target id in character-code order. The models are shared, not
  // rebuilt: every session assembled from this plan follows the same objects.
  std::vector<MotionEntry> motionsFor(const std::vector<std::optional<std::string>>& ids) const;
  // The unrefused windows of the wanted ids, repeats dropped, sorted by target id then start.
  std::vector<TargetWindow> windowsFor(const std::vector<std::optional<std::string>>& ids) const;

  // Offsets in force by target id, in spec order (unrefused specs with an id).
  std::vector<std::pair<std::string, TailOffsetConfig>> activeTailOffsets() const;
  // Ids of unrefused comets that store an offset not in force.
  std::set<std::string> inactiveTailOffsetIds() const;
  // Ids whose elements state nonGravitational = false.
  std::set<std::string> gravityOnlyIds() const;
};

// The track of a motion, or the reason it cannot be planned (exactly one is set).
struct TrackOrReason {
  OrbitalTrackRef track;
  std::optional<std::string> reason;
};

MovingPlan plan(const std::vector<MovingSpec>& specs, const Location& site);
TrackOrReason trackOf(const MotionConfig& motion, const Location& site);
// A whole ISO-8601 instant ("2026-10-21T00:00:00Z", a fraction or a numeric offset
// allowed), floored to its second; none for anything else. Never throws.
std::optional<std::int64_t> parseUtc(std::string_view text);
// The track itself, or an offset track aimed off the head when the offset has a finite
// separation above 0 and a finite angle (an absent angle counts as 0).
MotionRef frameCenterModel(const OrbitalTrackRef& track, const std::optional<TailOffsetConfig>& offset);

// ---- notes ----------------------------------------------------------------------------

std::string tooFastNote(const std::string& name, double travelDeg, std::int64_t binSec, double limitDeg,
                        std::optional<double> fieldShortSideDeg);
std::string unreliableNote(const std::string& name, double days, const std::string& epochDate);
std::string positionNote(const std::string& name, double days, const std::string& epochDate, double arcsec,
                         PositionErrorLevel level, std::optional<double> fieldShortSideDeg);
std::string tailOffsetNotPlannedNote(const std::string& name);
std::string tailOffsetNotAppliedNote(const std::string& name);
std::string tailOffsetOverCapNote(const std::string& name, double separationArcsec, double capArcsec);
std::string tailOffsetNoOpticsNote(const std::string& name, double separationArcsec);
std::string tailAlongLineOfSightNote(const std::string& name, double phaseAngleDeg, const text::LocalDate& night);
// Of the nights' phase angles (none: no tail direction that night), the index of the one
// nearest 0 or 180 degrees among those below 5 or above 175, the first of equals; none
// when no night is that close to the line of sight.
std::optional<std::size_t> lineOfSightNight(const std::vector<std::optional<double>>& phaseAnglesDeg);
// The notes on an active offset: the over-cap or no-optics note, then at most one
// line-of-sight note for the night whose phase is nearest 0 or 180 degrees (below 5 or
// above 175); the not-planned note when the model is not an offset track. A night whose
// tail direction cannot be computed is skipped.
std::vector<std::string> tailOffsetNotes(const std::string& name, const MotionModel& model,
                                         const TailOffsetConfig& offset,
                                         const std::optional<NinaFraming::Optics>& frameOptics,
                                         const std::vector<TwilightRange>& ranges, const Location& location);

// ---- admission ------------------------------------------------------------------------

// Maps that keep their insertion order.
using NoteById = std::vector<std::pair<std::string, std::string>>;
using NotesById = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct Admission {
  ImagingSession session;       // without the left-out targets (the given session when none is)
  NoteById refusalNoteById;     // too fast first, then too old
  NoteById positionNoteById;    // in motion order
  NotesById tailOffsetNotesById;

  // The ids left out, in the order of their refusals.
  std::vector<std::string> leftOutIds() const;
  // Refusals, position notes, then offset notes, each in map order, without quiet ids.
  std::vector<std::string> notesExcluding(const std::set<std::string>& quiet) const;
  // The same, less every entry whose id the same map of `earlier` already has.
  std::vector<std::string> notesNotIn(const Admission& earlier, const std::set<std::string>& quiet) const;
};

// Judges every moving target against the planned nights: leaves out the ones that travel
// more than 10 % of the field's short side per 20 minutes within a bin, then those more
// than 180 days from their elements' epoch on a night they are judged on; words the
// position and tail-offset notes of the others. Reservations hosted by a left-out target
// lose their host and carry its refusal. Reads the session's per-bin positions; computes
// each judged instant once.
Admission admit(const ImagingSession& session, std::optional<double> fieldShortSideDeg,
                const std::set<std::string>& gravityOnlyIds,
                const std::vector<std::pair<std::string, TailOffsetConfig>>& tailOffsets,
                const std::optional<NinaFraming::Optics>& frameOptics,
                const std::set<std::string>& inactiveTailOffsetIds);

// The plan's refusals, then the host refusals not yet listed, then the admission's notes
// less those of quiet ids.
std::vector<std::string> planningNotes(const std::vector<std::string>& refusals,
                                       const std::vector<std::string>& hostRefusals, const Admission& admission,
                                       const std::set<std::string>& quiet);

// The planned nights in which the target's date window is open at some bin step (every
// night when it has no window).
std::vector<TwilightRange> nightsInWindow(const ImagingSession& session, const Target& target,
                                          const std::vector<TwilightRange>& ranges, std::int64_t stepSec);
// The instant a night is judged at: the middle of its full twilight night when the range
// lies inside it, else the range's own middle.
std::int64_t judgedInstant(const TwilightRange& range, const Location& location, TwilightType twilightType);
// The start of the night's twilight range, else local midnight after the night date.
std::int64_t referenceEpochSec(const text::LocalDate& nightDate, const Location& location, TwilightType twilightType);
// The sky object a moving target stands for, placed where its track is at `epochSec`.
DeepSkyObject dso(const std::optional<std::string>& name, const std::optional<std::string>& catalog,
                  std::optional<std::int32_t> id, const std::optional<std::string>& objectType,
                  std::optional<double> magnitude, std::optional<double> sizeArcmin, const MotionConfig& motion,
                  const OrbitalTrack& track, std::int64_t epochSec);

}  // namespace vesperline::MovingTargets

/*
 * Takes plan and replan from their arguments to the files on disk. solveAndExport drives the steps
 * in a fixed order: refuse bad paths, read the clock, load the session and side files, then
 * prepareNight, solveAndChoose and exportAndRecord. Each of these three can also hand back a
 * finished PlanResult that ends the run early, so a night without darkness still gets a result
 * file. Prepared carries the session, tonight's window and the notes; Solved carries the budget,
 * the front and the chosen schedule. Tonight is night 0 throughout.
 */
#include "app/pipeline/PlanPipeline.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "app/commandkit/CommandLog.h"
#include "app/commandkit/ConfigFile.h"
#include "app/configedit/ConfigRoundTrip.h"
#include "app/loader/ConfigLoader.h"
#include "app/outputs/OutputFiles.h"
#include "app/outputs/OutputGuard.h"
#include "app/outputs/PlanAuthorshipSidecar.h"
#include "app/outputs/ScheduleReport.h"
#include "app/outputs/SelectionPreferenceFile.h"
#include "app/pipeline/PlanningFlags.h"
#include "app/pipeline/ReplanSession.h"
#include "app/pipeline/SideFiles.h"
#include "app/run/ReplicationProperties.h"
#include "app/run/RunDiagnostics.h"
#include "astronomy/NightCalculator.h"
#include "export/MovingExport.h"
#include "export/NinaSequenceExporter.h"
#include "export/TransitExport.h"
#include "forecast/ForecastProvider.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/NothingSchedulableException.h"
#include "optimizer/WallsOnly.h"
#include "optimizer/fit/ScheduleScoring.h"
#include "optimizer/manual/ManualPlanCompiler.h"
#include "optimizer/plan/PlanStrategy.h"
#include "support/failures/Failures.h"
#include "support/log/Log.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::pipeline {

namespace {

using commandkit::LOGGER;
using commandkit::timeFmt;
using outputs::PlanResult;
using outputs::PlanStatus;

constexpr double DWELL_SCALE = 0.5;

void addDiagnostic(const std::string& line) { run::RunDiagnostics::instance().add(line); }

// Turns an empty list into an absent value, so that a result holds either notes or no value at
// all.
template <class T>
std::optional<std::vector<T>> unlessEmpty(std::vector<T> v) {
  return v.empty() ? std::nullopt : std::optional<std::vector<T>>(std::move(v));
}

// Takes pointers because an initializer list cannot hold references; none may be null. The parts
// keep the given order, and duplicates stay.
std::vector<std::string> joined(std::initializer_list<const std::vector<std::string>*> parts) {
  std::vector<std::string> out;
  for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

std::string range(const TwilightRange& r) { return timeFmt(r.first) + " – " + timeFmt(r.last); }

// Capped before the cast, so a huge size cannot turn negative.
std::int32_t countOf(std::size_t n) { return static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX)); }

}  // namespace

// Looks for the earliest start itself, so the ranges may come in any order. The fallback is used
// only when there is no range.
text::LocalDate exportedNightDate(const std::vector<TwilightRange>& ranges, const Location& location,
                                  const text::LocalDate& fallback) {
  if (ranges.empty()) return fallback;
  const auto earliest = std::min_element(ranges.begin(), ranges.end(), [](const TwilightRange& a, const TwilightRange& b) {
    return a.first < b.first;
  });
  return NightCalculator::observingNightDate(earliest->first, location);
}

// Picks the notes about left-out targets by searching for fixed phrases. The notes are worded
// elsewhere: if that wording changes, the phrases here must change with it, or the note silently
// drops out of the message. Two matching notes give the base text, then " 2 target(s) were left
// out:" and both notes; with no match the base text is returned alone.
std::string nothingToPlanMessage(const std::string& base, const std::vector<std::string>& movingNotes) {
  static constexpr std::string_view LEFT_OUT[] = {"is left out of planning",
                                                  "moves too fast to plan: a numerical ephemeris is needed",
                                                  "comets and asteroids are never refilled past Requested"};
  std::vector<std::string> notes;
  for (const std::string& n : movingNotes) {
    if (std::any_of(std::begin(LEFT_OUT), std::end(LEFT_OUT),
                    [&](std::string_view s) { return n.find(s) != std::string::npos; })) {
      notes.push_back(n);
    }
  }
  if (notes.empty()) return base;
  std::string out = base + " " + std::to_string(notes.size()) + " target(s) were left out:";
  for (const std::string& n : notes) out += " " + n;
  return out;
}

// The one place where results without a plan are filled, so they agree on their keys: zero planned
// subframes, no plan file and no scores. The window comes from the caller, because each early exit
// knows a different one.
PlanResult earlyResult(const EarlyResult& e, const LoadedRun& loaded,
                       const std::optional<LiveWeatherOverride>& live) {
  PlanResult r;
  r.status = e.status;
  r.nightDate = e.nightDate;
  r.windowStartUtc = timeFmt(e.window.first);
  r.windowEndUtc = timeFmt(e.window.last);
  r.targetCount = e.targetCount;
  r.plannedSubframes = 0;
  r.forecastSource = loaded.forecastSource;
  r.message = e.message;
  r.liveConditions = live;
  // Set only when true; otherwise the value stays absent rather than false.
  if (e.overfill) r.overfill = true;
  r.reservationNotes = unlessEmpty(e.reservationNotes);
  r.movingTargetNotes = unlessEmpty(e.movingNotes);
  return outputs::withSite(r, loaded.site);
}

namespace {

// The NOTHING_TO_PLAN result of a prepared night: its date, window, targets, overfill
// and moving notes, with the message and the reservation notes of the step that found
// nothing to plan.
PlanResult nothingToPlanResult(const Prepared& prepared, const LoadedRun& loaded, std::string message,
                               std::vector<std::string> reservationNotes) {
  // Reads the window and notes out of `prepared`, so it may be used only once prepareNight has
  // filled them.
  return earlyResult(EarlyResult{.status = PlanStatus::NOTHING_TO_PLAN,
                                 .message = std::move(message),
                                 .nightDate = prepared.exportNightDate,
                                 .window = prepared.tonightWindow,
                                 .targetCount = countOf(prepared.session->targets().size()),
                                 .overfill = prepared.overfillApplied,
                                 .reservationNotes = std::move(reservationNotes),
                                 .movingNotes = prepared.movingNotes},
                     loaded, prepared.live);
}

// Why no time is left to plan tonight, with the window the result names.
struct NoDarkTime {
  // Named in the result even though nothing can be planned in it.
  TwilightRange window;
  std::string message;
};
// Tonight's window as a step leaves it, or why none is left.
using TonightWindow = std::variant<TwilightRange, NoDarkTime>;

// The NO_DARK_TIME result of a night being prepared.
PlanResult noDarkTimeResult(const NoDarkTime& none, const Prepared& p, const ImagingSession& remainder,
                            const LoadedRun& loaded) {
  // Runs before prepareNight has settled the overfill and the merged moving notes, so it reports
  // no overfill and takes the notes straight from the loader. The target count comes from the
  // remainder for the same reason.
  return earlyResult(EarlyResult{.status = PlanStatus::NO_DARK_TIME,
                                 .message = none.message,
                                 .nightDate = p.exportNightDate,
                                 .window = none.window,
                                 .targetCount = countOf(remainder.targets().size()),
                                 .overfill = false,
                                 .reservationNotes = p.underWayNotes,
                                 .movingNotes = loaded.planning.movingTargetNotes},
                     loaded, p.live);
}

std::vector<TwilightRange> byStart(std::vector<TwilightRange> ranges) {
  // Ranges with the same start keep their order, so the choice of tonight is repeatable.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
  return ranges;
}

// The dark part of each night after the first; a night without any is dropped.
std::vector<TwilightRange> laterDarkNights(const std::vector<TwilightRange>& sorted, const ImagingSession& remainder,
                                           const std::string& label, std::ostream& err) {
  const TwilightType twilight = remainder.criteria().twilightType;
  std::vector<TwilightRange> laterNights;
  // Starts at 1 because element 0 is tonight, which darkTonight handles: a later night may be
  // dropped, but a dark-less tonight ends the run. An empty list skips the loop.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const auto d = NightCalculator::clampToDarkness(sorted[i], remainder.location(), twilight, DARKNESS_STEP_SEC);
    if (d) {
      laterNights.push_back(*d);
    } else {
      // A night fewer is planned: the user reads it, as the loader's warnings.
      const std::string warning =
          label + " — dropping a later night with no astronomical darkness: " + range(sorted[i]) + " UTC";
      // Sent to the log, to `err` and to the run diagnostics.
      log::warn(LOGGER, warning);
      configedit::ConfigRoundTrip::warn(err, warning);
      addDiagnostic(warning);
    }
  }
  return laterNights;
}

// Tonight's window trimmed to its dark part (a trim is logged), or none left.
TonightWindow darkTonight(const TwilightRange& raw, const ImagingSession& remainder, const std::string& label,
                          const std::string& exportNightDate) {
  const std::optional<TwilightRange> dark = NightCalculator::clampToDarkness(
      raw, remainder.location(), remainder.criteria().twilightType, DARKNESS_STEP_SEC);
  // Keeps the untrimmed window, so the result can still say which hours were examined.
  if (!dark) {
    log::warn(LOGGER, label + " — no usable dark window remains for " + exportNightDate + ".");
    return NoDarkTime{raw,
                      "No astronomical darkness remains in the computed window (it may have already ended, or none "
                      "exists at this latitude/date)."};
  }
  // Silent when the whole window is dark already. Otherwise the log names the hours that remain.
  if (!(*dark == raw)) {
    log::warn(LOGGER,
              label + " — trimmed the planning window to its genuinely dark portion: " + range(*dark) + " UTC");
  }
  return *dark;
}

// --until ends tonight early: the window up to it (said on `err` and in the run
// diagnostics), or none left when it is at or before the window's start.
TonightWindow untilCut(const TonightWindow& tonight, const std::optional<text::Instant>& untilInstant,
                       const std::string& label, std::ostream& err) {
  // A window already lost to daylight passes through unchanged, so its reason wins over one about
  // --until.
  const auto* window = std::get_if<TwilightRange>(&tonight);
  if (!window || !untilInstant) return tonight;
  const TwilightRange& dark = *window;
  const std::int64_t until = untilInstant->epochSecond;
  const std::string untilText = timeFmt(until);
  // Equality counts as nothing left, since the window would have no length. The window in the
  // result then ends at the --until time, not at the end of darkness.
  if (until <= dark.first) {
    err << label << " — NOTE: --until " << untilText << " UTC is at or before the window's start; nothing to plan.\n";
    return NoDarkTime{TwilightRange{dark.first, until},
                      "The planning window ends at " + untilText +
                          " UTC (--until), at or before it starts: no time is left to plan."};
  }
  // With darkness from 20:00 to 04:00, --until 01:00 gives 20:00 to 01:00. A time at or after
  // 04:00 changes nothing and falls through without a note.
  if (until < dark.last) {
    const std::string darkEnd = timeFmt(dark.last);
    err << label << " — NOTE: planning only until " << untilText << " UTC (--until), not to the end of darkness at "
        << darkEnd << " UTC.\n";
    addDiagnostic(run::RunDiagnostics::untilLine(untilText, darkEnd));
    return TwilightRange{dark.first, until};
  }
  return dark;
}

// With --overfill, a session whose targets are all finished takes the overfill targets,
// with fresh demand; none otherwise.
std::optional<ImagingSession> overfilled(const ImagingSession& session, const PlanArgs& args,
                                         const LoadedRun& loaded) {
  // Overfill never mixes with ordinary work: one unfinished target in the session is enough to
  // keep it off.
  if (!args.overfill || !session.targets().empty()) return std::nullopt;
  // A missing list counts as an empty one. The session then still has no targets, and
  // nothingTonight words that case separately.
  const std::vector<TargetRef> overfillTargets = loaded.planning.overfillTargets.value_or(std::vector<TargetRef>{});
  log::info(LOGGER, args.label + " — every enabled Active target is finished; overfilling the rest of the night on " +
                        std::to_string(overfillTargets.size()) + " of them with fresh demand.");
  addDiagnostic(
      "Overfill: every enabled Active target finished; overfilling with fresh demand — the lines above describe "
      "the ordinary replan, not the demand this plan used.");
  for (const std::string& note : loaded.planning.overfillMovingNotes) log::warn(LOGGER, note);
  // Targets, motions and windows are replaced together, because the motions and windows of the
  // ordinary demand would not belong to the new targets.
  return session.with([&](ImagingSession::Fields& f) {
    f.targets = overfillTargets;
    f.motions = loaded.planning.overfillMotions;
    f.windows = loaded.planning.overfillWindows;
  });
}

// The loader's moving-target notes, then those of the overfill not already among them.
std::vector<std::string> movingNotesOf(const loader::PlanningInputs& planning, bool overfillApplied) {
  std::vector<std::string> notes = planning.movingTargetNotes;
  if (!overfillApplied) return notes;
  for (const std::string& note : planning.overfillMovingNotes) {
    // An exact text comparison keeps a note from appearing twice when both lists carry it, while
    // the loader's notes stay first.
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
  }
  return notes;
}

// The NOTHING_TO_PLAN result of a prepared night without work tonight; none when there
// is work.
std::optional<PlanResult> nothingTonight(const Prepared& p, const LoadedRun& loaded, const std::string& label) {
  if (hasWorkTonight(*p.session)) return std::nullopt;
  // Reads the reservations of the loaded session, not of the prepared one. It affects only the
  // wording; whether there is work has been decided above.
  const bool hasReservations = !loaded.session->reservations().empty();
  log::info(LOGGER, label + (hasReservations ? " — no target to schedule tonight, and no reservation walls a "
                                               "window tonight; no output written."
                                             : " — all targets already complete, gone or finished tonight; no "
                                               "output written."));
  // An overfilled run gets its own reason: its targets were already finished, so "no remaining
  // subframes" would not explain the empty night.
  const std::string reason =
      p.overfillApplied ? "No enabled Active target exists to overfill the night with."
                        : std::string("No Active target has remaining subframes to schedule.") +
                              (hasReservations ? " No reservation walls a window tonight." : "");
  return nothingToPlanResult(p, loaded, nothingToPlanMessage(reason, p.movingNotes),
                             joined({&p.underWayNotes, &p.switchedOffNotes}));
}

}  // namespace

// Narrows the loaded session step by step: live conditions, what is left to do, darkness, --until,
// overfill. The order matters. Overfill is judged on the remainder, and --until cuts the dark
// window rather than the raw one. Returns a PlanResult as soon as no time or no work is left,
// otherwise a Prepared whose session starts with tonight.
std::variant<Prepared, PlanResult> prepareNight(const PlanArgs& args, const LoadedRun& loaded,
                                                const VesperlineProgressSnapshot& snapshot,
                                                const std::optional<LiveWeatherOverride>& live,
                                                const std::optional<optimizer::SelectionPreference>& preference,
                                                std::ostream& err) {
  const std::string& label = args.label;
  const std::int64_t now = args.runInstant.epochSec;
  Prepared p;
  p.now = args.runInstant;
  p.live = live;
  p.preference = preference;

  // Live conditions, then tonight's remainder.
  const ImagingSession liveSession = withLiveConditions(*loaded.session, live);
  // addDiagnostic is passed in as the receiver for the lines this step has to say, so they land in
  // the run diagnostics.
  const ImagingSession remainder = buildRemainder(liveSession, snapshot, now, loaded.planning.filterDefinitions,
                                                  loaded.planning.tonightLedgerTargets, addDiagnostic);
  p.underWayNotes = reservationsUnderWayNotes(liveSession, now, text::toLowerCase(label));
  // Printed at once, so the user sees these notes even when the run ends early below.
  for (const std::string& note : p.underWayNotes) err << label << " — NOTE: " << note << ".\n";

  const std::vector<TwilightRange> sorted = byStart(remainder.twilightRanges());
  // front() needs an element, so a session without nights gets the empty range 0 to 0 instead.
  const TwilightRange raw = sorted.empty() ? TwilightRange{0, 0} : sorted.front();
  // Taken before the darkness trim and --until, so neither of them can move the plan to another
  // date.
  p.exportNightDate = exportedNightDate(sorted, remainder.location(), remainder.nightDate()).text();

  // Darkness: each later night (one without any is dropped), then tonight; then --until
  // ends tonight early.
  const std::vector<TwilightRange> laterNights = laterDarkNights(sorted, remainder, label, err);
  const TonightWindow tonight =
      untilCut(darkTonight(raw, remainder, label, p.exportNightDate), args.until, label, err);
  if (const auto* none = std::get_if<NoDarkTime>(&tonight)) return noDarkTimeResult(*none, p, remainder, loaded);
  p.tonightWindow = std::get<TwilightRange>(tonight);

  // The session solved: tonight and the later nights, overfilled when asked and needed.
  ImagingSession session = remainder.with([&](ImagingSession::Fields& f) {
    // Tonight must be the first range: the solver, the wall checks and the exporter below all
    // address it as night 0.
    f.twilightRanges = {p.tonightWindow};
    f.twilightRanges.insert(f.twilightRanges.end(), laterNights.begin(), laterNights.end());
  });
  // `session` is replaced only after the overfilled copy is complete, and the flag tells the later
  // steps which demand they are looking at.
  if (std::optional<ImagingSession> overfill = overfilled(session, args, loaded)) {
    p.overfillApplied = true;
    session = std::move(*overfill);
  }
  p.movingNotes = movingNotesOf(loaded.planning, p.overfillApplied);
  // Computed from the final session, after any overfill, since that is the session being solved.
  p.switchedOffNotes = optimizer::FilterAvailability::switchedOffReservationNotes(session);
  // From here on the session is shared and const, so the solver and the scoring can hold it
  // without copying it.
  p.session = std::make_shared<const ImagingSession>(std::move(session));

  if (std::optional<PlanResult> nothing = nothingTonight(p, loaded, label)) return *std::move(nothing);
  return p;
}

// ---- solving and choosing --------------------------------------------------------------

optimizer::GaSolveResult greedySolve(const std::shared_ptr<const ImagingSession>& session,
                                     const optimizer::PlanStrategy& strategy) {
  using optimizer::NothingSchedulableException;
  // Comes first because it returns a complete result of its own; the checks below, which can
  // throw, are then never reached.
  if (optimizer::WallsOnly::takesOver(*session, 0)) {
    return optimizer::WallsOnly::solve(session, session->unavailableFilters(), 0);
  }
  // Turned into the same exception as an empty plan, so solveAndChoose needs one handler for both.
  if (std::optional<std::string> message = optimizer::FilterAvailability::nothingAvailableMessage(*session)) {
    throw NothingSchedulableException(*message);
  }
  // Bins and filter views, timed; no planning bins is "nothing schedulable".
  const optimizer::SolveBins bins = optimizer::solveBins(*session, session->unavailableFilters());
  // Shares ownership of the session, and is used twice: to score the schedule and to build the
  // result.
  auto scoring = std::make_shared<const optimizer::ScheduleScoring>(session, bins.views.scoring);
  const optimizer::PlanGenerationContext context = optimizer::PlanGenerationContext::of(*session, bins.views.planning);
  const ManualPlan plan = strategy.generate(context);
  // An empty plan counts as a failure only when tonight has no walls either; with walls, the
  // compile step still runs on the empty plan.
  if (plan.blocks.empty() && !optimizer::WallsOnly::hasWalls(*session, 0)) {
    throw NothingSchedulableException(strategy.label() + " found nothing to schedule");
  }
  Schedule schedule =
      optimizer::ManualPlanCompiler::compile(plan, *session, bins.views.planning, session->unavailableFilters())
          .schedule;
  // Scores the compiled schedule, not the strategy's plan. Element 0 is the utilization and
  // element 1 the quality, and the front entry below relies on that order.
  const std::array<double, 2> score = scoring->score(schedule);
  schedule.fitnessObjectives = std::make_shared<const std::vector<double>>(std::vector<double>{score[0], score[1]});
  log::info(LOGGER, strategy.label() + ": " + std::to_string(plan.blocks.size()) + " block(s), utilization=" +
                             text::formatFixed(score[0], 3) + " quality=" + text::formatFixed(score[1], 3));
  optimizer::GaSolveResult result = optimizer::solveResultOf(bins, scoring);
  // A front with a single entry, so choosing, reporting and exporting work as they do after a
  // genetic search. The schedule is moved, so it may not be read after this line.
  result.paretoFront = {ParetoEntry{score[0], score[1], std::move(schedule), 0.0}};
  result.generationsCompleted = 0;
  // With no budget reached, the "barely optimized" warning in exportAndRecord stays off although
  // the generation count is 0.
  result.budgetBound = false;
  result.unmaskedBins = nullptr;
  return result;
}

// Mirrors which setting counts: a time budget first, then fixed generations, then the effort
// preset. A budget of 180 reads "budget 180s", whatever preset was given.
std::string effortText(const commandkit::GaBudget& budget, optimizer::ReplanEffortPreset effort) {
  if (budget.timeBudgetSec) return "budget " + std::to_string(*budget.timeBudgetSec) + "s";
  if (budget.fixed) {
    return "fixed (pop=" + std::to_string(budget.population) + ", gen=" + std::to_string(budget.generations) + ")";
  }
  return std::string(effort.label()) + " (pop=" + std::to_string(effort.population()) +
         ", gen=" + std::to_string(effort.generations()) + ")";
}

// A preference is mentioned only in the balanced mode; the endpoint modes ignore it, and
// solveAndExport does not even read it for them.
std::string selectionText(optimizer::PlanSelectionMode mode, bool withPreference) {
  if (mode == optimizer::PlanSelectionMode::BALANCED) {
    return withPreference ? "matched to persisted preference" : "balanced-knee default";
  }
  return std::string(mode.label()) + " endpoint";
}

// Solves the prepared session and picks one entry of the front. A night on which nothing can be
// scheduled is an ordinary outcome here: it becomes a NOTHING_TO_PLAN result, not an error.
std::variant<Solved, PlanResult> solveAndChoose(const PlanArgs& args, const LoadedRun& loaded,
                                                const Prepared& prepared, const PipelineServices& services,
                                                std::ostream& err) {
  const std::string& label = args.label;
  const ImagingSession& session = *prepared.session;
  const std::optional<run::ReplicationProperties::FixedGa> fixed = run::ReplicationProperties::fixedGa();
  Solved s;
  // Resolved before the solve and kept in Solved, because exportAndRecord later quotes the budget
  // in its warning.
  s.budget = resolveGaBudget(args.timeBudgetSec, args.effort, fixed ? std::optional(fixed->generations) : std::nullopt,
                             fixed ? fixed->population : std::nullopt);

  std::string nights;
  // The text is added only for two or more nights. Later nights take part in the solve, but only
  // tonight is exported.
  if (session.twilightRanges().size() >= 2) {
    nights = "  Nights seen: " + std::to_string(session.twilightRanges().size()) + " of " +
             std::to_string(loaded.planning.nightsRequested) + " requested (exporting night 1 only)";
  }
  log::info(LOGGER, label + " — targets: " + std::to_string(session.targets().size()) +
                             "  Window: " + range(prepared.tonightWindow) +
                             " UTC  Forecast: " + loaded.forecastSource.value_or("null") +
                             (session.weatherless() ? " (planning without weather)" : "") +
                             "  Effort: " + effortText(s.budget, args.effort) + nights);

  // Both dead ends below return the same kind of result and differ only in the message.
  const auto nothing = [&](std::string message) {
    return nothingToPlanResult(prepared, loaded, std::move(message),
                               joined({&prepared.underWayNotes, &prepared.switchedOffNotes}));
  };
  try {
    // A rule-based strategy draws no random numbers, so this road adds no seed line and receives
    // no budget.
    if (args.strategy) {
      s.result = greedySolve(prepared.session, *args.strategy);
    } else {
      const run::ReplicationProperties::RunSeed seed =
          run::ReplicationProperties::runSeed(run::ReplicationProperties::systemLookup);
      // Owned here while `params` holds a bare pointer to it, so it must live until the solve
      // returns.
      const auto rng = std::make_unique<dicewell::MersenneTwisterFast>(seed.value);
      optimizer::GaSolveParams params;
      params.generations = s.budget.generations;
      params.populationSize = s.budget.population;
      params.mutationProb = loaded.planning.gaMutationProbability;
      params.crossoverProb = loaded.planning.gaCrossoverProbability;
      params.timeBudgetSec = s.budget.timeBudgetSec;
      params.dwellScale = DWELL_SCALE;
      params.rng = rng.get();
      params.wallsNightIdx = 0;
      s.result = services.solve(prepared.session, params);
      // A drawn seed would otherwise be lost, and the run could not be repeated. A seed that was
      // given is not reported.
      if (seed.drawn) {
        // Under a time budget the same seed may stop at another generation: the line names
        // the fixed generations that repeat the ones this run took.
        std::optional<run::RunDiagnostics::BudgetedSearch> budgeted;
        // With a time budget the line needs two more numbers, the generations completed and the
        // population. Without one, the value stays empty.
        if (s.budget.timeBudgetSec) budgeted = {s.result.generationsCompleted, s.budget.population};
        run::RunDiagnostics::instance().add(run::RunDiagnostics::randomSeedLine(seed.value, budgeted));
      }
    }
  } catch (const optimizer::NothingSchedulableException& e) {
    // Other exceptions from the solver are not caught and leave this function.
    const std::string message = failures::messageOrNull(e);
    err << label << " — nothing schedulable: " << message << "\n";
    // An empty exception text gets a default, so the result does not carry a blank message.
    return nothing(std::string(e.what()).empty() ? "Nothing to schedule." : std::string(e.what()));
  }

  // The preference is passed in every mode, but solveAndExport fills it only for the balanced one.
  const ParetoEntry* chosen =
      optimizer::selectParetoEntry(s.result.paretoFront, prepared.preference, args.planSelection);
  // `chosen` points into the front and is null when no entry could be picked, so this test must
  // precede the copy.
  if (!chosen) {
    log::warn(LOGGER, label + " — solver returned an empty Pareto front.");
    return nothing("Solver produced no candidate schedules.");
  }
  // Copied, so Solved holds its choice by value rather than as a pointer into its own front.
  s.chosen = *chosen;
  log::info(LOGGER, "Pareto front size: " + std::to_string(s.result.paretoFront.size()) +
                             "  Selected: utilization=" + text::formatFixed(chosen->utilization, 3) +
                             "  quality=" + text::formatFixed(chosen->quality, 3) + " (" +
                             selectionText(args.planSelection, prepared.preference.has_value()) + ")");
  return s;
}

// ---- exporting and recording -----------------------------------------------------------

bool exportsNothing(const json::Value& sequence) {
  // True only when Items.$values is there and empty. A missing key or another shape counts as
  // something to run, so an unfamiliar sequence is written rather than dropped.
  const json::Value* items = sequence.isObject() ? sequence.find("Items") : nullptr;
  if (items == nullptr || !items->isObject()) return false;
  const json::Value* values = items->find("$values");
  return values != nullptr && values->isArray() && values->items().empty();
}

// Counts the imaging slots that start inside the window, both ends included. A slot of 20 that
// starts on the last second counts in full; slots of later nights do not count.
std::int32_t plannedSubframes(const Schedule& schedule, const TwilightRange& window) {
  std::int64_t total = 0;
  for (const ScheduleSlot& slot : schedule.slots) {
    if (slot.type == SlotType::IMAGING && slot.startEpochSec >= window.first && slot.startEpochSec <= window.last) {
      // Summed in 64 bits and clamped at the end, so the total cannot wrap on the way.
      total += slot.numSubframes;
    }
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, 0, INT32_MAX));
}

// Builds the sequence, writes the plan and then records what depends on it: archive, authorship
// marker, schedule report and finally the result. The plan comes first because the rest describes
// it. Returns a PlanResult, also for a night with nothing to run, or a WriteFailed when the plan
// could not be written.
Result<PlanResult> exportAndRecord(const PlanArgs& args, const LoadedRun& loaded, const Prepared& prepared,
                           const Solved& solved, const PipelineServices& services, std::ostream& err) {
  const std::string& label = args.label;
  const ImagingSession& session = *prepared.session;
  // What the imaging plugin said it can run decides which containers go out: without the
  // transit capability no transit is exported as a transit.
  const exporter::CapabilityOverlay overlay =
      exporter::overlayPluginCapabilities(args.pluginCapabilities, loaded.planning.transitExport,
                                          loaded.planning.movingExport);
  // References into `overlay`, which must stay alive as long as they are used.
  const std::optional<exporter::TransitExport>& transit = overlay.transit;
  const exporter::MovingExport& moving = overlay.moving;
  const exporter::NightExtras& extras = exporter::ReservedNightExtras::instance();

  // The 0 is the night index: only tonight goes into the file, however many nights were solved.
  json::Value sequence =
      exporter::buildNinaSequence(solved.chosen.schedule, session, 0, session.targets(),
                                  loaded.planning.filterDefinitions, transit, moving, loaded.planning.cameraControls,
                                  extras);
  // NINA reads the plan's clock times on the computer's clock: on the night the clocks go
  // back, the diagnostics name the containers that end (or are reached) an hour early.
  if (const std::optional<std::string> early = exporter::repeatedHourNote(sequence, zoneId(session.location()))) {
    addDiagnostic(*early);
  }
  // The stamping function is optional. Its result replaces the sequence before the empty check and
  // the write, so the file on disk carries the stamp.
  if (loaded.stampPlanFile) sequence = loaded.stampPlanFile(sequence);
  const std::vector<std::string> exportNotes = exporter::reservationExportNotes(
      solved.chosen.schedule, session, 0, transit, loaded.planning.filterDefinitions, moving, extras);
  // Printed before the empty check, so the reader gets these notes even when no plan file follows.
  for (const std::string& note : exportNotes) err << label << " — NOTE: " << note << ".\n";

  // Returns before the write, so a plan already at the output path stays untouched.
  if (exportsNothing(sequence)) {
    std::string reason;
    // The most specific reason is tried first: no usable filter, then walls that export nothing,
    // then the plain statement.
    if (auto message = optimizer::FilterAvailability::nothingAvailableMessage(session)) {
      reason = *message;
    } else if (optimizer::WallsOnly::hasWalls(session, 0)) {
      reason = "No target is scheduled tonight, and tonight's reserved windows export nothing.";
    } else {
      reason = "No target is scheduled tonight.";
    }
    log::info(LOGGER, label + " — tonight's plan holds nothing to run; no output written.");
    err << label << " — nothing schedulable: " << reason << "\n";
    return nothingToPlanResult(prepared, loaded, nothingToPlanMessage(reason, prepared.movingNotes),
                               joined({&prepared.underWayNotes, &exportNotes, &prepared.switchedOffNotes}));
  }

  // Replaced atomically: an interrupted run leaves the previous plan whole. A plan that
  // cannot be written ends the run before its result file, which would describe a plan
  // that is not there.
  if (auto refused = refusedWrite([&] { exporter::writePlanFile(args.outputFile, sequence); },
                                  [&](const std::exception& e) {
                                    const std::string reason = failures::notWrittenReason(args.outputFile, e);
                                    return outputs::WriteFailed{"Could not write the plan file " +
                                                                    args.outputFile.string() + ": " + reason +
                                                                    ". No result file was written.",
                                                                args.outputFile, reason};
                                  })) {
    // This leaves the archive, the marker and the report untouched; solveAndExport then prints the
    // line and returns 1.
    return *std::move(refused);
  }
  log::info(LOGGER, "Wrote plan to " + args.outputFile.string());

  // A plan that cannot be read back is passed on as such, never as an empty plan.
  store::PlanArchive::PlanBytes bytes = store::PlanArchive::readBack(args.outputFile);
  // A run without a rule-based strategy is the genetic search and is recorded as "ga", in the
  // archive and in the result alike.
  const std::string strategyId = args.strategy ? args.strategy->id() : "ga";
  // Recording is optional: with no function set, the plan is written but not archived.
  if (services.recordPlan) {
    // The kind follows from the arguments alone: a run with a progress file is a "replan". The
    // bytes are moved, so they cannot be used again below.
    services.recordPlan(PlanArchiveEntry{args.configFile, args.progressFile ? "replan" : "vesperline-plan",
                                         session.nightDate(), args.outputFile.filename().string(), std::move(bytes),
                                         strategyId});
  }

  const std::vector<std::string> movingExportNotes =
      exporter::movingExportNotes(solved.chosen.schedule, session, 0, moving, loaded.planning.filterDefinitions);
  for (const std::string& note : movingExportNotes) err << label << " — NOTE: " << note << ".\n";

  // The marker has to match the plan just written. A search at the same path must remove the
  // marker that an earlier rule-based plan may have left there.
  if (args.strategy) {
    outputs::reportOnStandardError(outputs::PlanAuthorshipSidecar::markRuleBased(
                                       label, args.outputFile, args.strategy->label(), args.strategy->id(),
                                       run::RunDiagnostics::instance(), *args.clock),
                                   err);
  } else {
    outputs::PlanAuthorshipSidecar::clear(args.outputFile);
  }

  // A report that could not be written never fails the run, but the result file says so.
  if (args.scheduleReportFile) {
    std::optional<std::string> reason;
    // Gets the whole front, so the report can show the alternatives beside the chosen entry. It
    // uses the computer's clock, not the run's instant.
    const outputs::ScheduleReport report = outputs::buildScheduleReport(
        solved.result.paretoFront, solved.chosen, session, args.configFile.filename().string(), *args.clock);
    const outputs::WriteOutcome outcome = outputs::writeScheduleReport(*args.scheduleReportFile, report);
    outputs::reportOnStandardError(outcome, err);
    // Only the reason is kept; the exit code does not change.
    if (const auto* failed = std::get_if<outputs::WriteFailed>(&outcome)) reason = failed->reason;
    if (reason) addDiagnostic(run::RunDiagnostics::scheduleReportLine(*args.scheduleReportFile, *reason));
  }

  PlanResult r;
  // Both conditions are needed: a search that ended by itself after few generations is not warned
  // about. 6 generations under a 180 s budget give the warning, 10 do not.
  if (solved.result.budgetBound && solved.result.generationsCompleted < 10) {
    const std::string budget = solved.budget.timeBudgetSec ? std::to_string(*solved.budget.timeBudgetSec) : "null";
    const std::string generations = std::to_string(solved.result.generationsCompleted);
    err << label << " — WARNING: the " << budget << "s budget allowed only " << generations
        << " generation(s). The plan is feasible but barely optimized; raise the budget for a better schedule on "
           "this hardware.\n";
    // The same remark goes into the result file, for a reader who never sees standard error.
    r.message = "Only " + generations + " generation(s) completed within the " + budget +
                "s budget - the plan is feasible but barely optimized.";
  }
  r.status = PlanStatus::PLANNED;
  r.nightDate = prepared.exportNightDate;
  r.windowStartUtc = timeFmt(prepared.tonightWindow.first);
  r.windowEndUtc = timeFmt(prepared.tonightWindow.last);
  r.targetCount = countOf(session.targets().size());
  // Counted over tonight's window, although the schedule may also hold slots of later nights.
  r.plannedSubframes = plannedSubframes(solved.chosen.schedule, prepared.tonightWindow);
  r.utilization = solved.chosen.utilization;
  r.quality = solved.chosen.quality;
  // These keys describe a search, so they stay absent for a rule-based plan.
  if (!args.strategy) {
    r.generationsCompleted = solved.result.generationsCompleted;
    r.budgetBound = solved.result.budgetBound;
    // Names the preference only if one was read; a missing or unreadable file leaves the selection
    // mode's own label.
    r.selectionMode = prepared.preference ? std::string("persisted preference")
                                          : std::string(args.planSelection.label());
  }
  r.forecastSource = loaded.forecastSource;
  // The bare file name, without its folder.
  r.planFile = args.outputFile.filename().string();
  r.planStrategy = strategyId;
  r.horizonSource = loaded.planning.horizonSource;
  r.liveConditions = prepared.live;
  r.nightsRequested = loaded.planning.nightsRequested;
  // May be smaller than the nights requested, for example when a later night without darkness was
  // dropped.
  r.nightsSolved = countOf(session.twilightRanges().size());
  r.binCount = solved.result.binCount;
  r.precomputeMillis = solved.result.precomputeMillis;
  if (prepared.overfillApplied) r.overfill = true;
  // Keeps the order of the run: reservations under way, then export notes, then those switched
  // off.
  r.reservationNotes = unlessEmpty(joined({&prepared.underWayNotes, &exportNotes, &prepared.switchedOffNotes}));
  r.movingTargetNotes = unlessEmpty(prepared.movingNotes);
  r.movingExportNotes = unlessEmpty(movingExportNotes);
  return outputs::withSite(r, loaded.site);
}

// ---- the whole road ---------------------------------------------------------------------

void readNow(LoadArgs& load, const Clock& clock) {
  // The run's instant can be replaced by the replication properties, while the clock reading comes
  // straight from the clock. Keeping both lets a repeated run plan for the old time and still know
  // the present one.
  load.runInstant =
      loader::RunInstant{run::ReplicationProperties::nowEpochSec(run::ReplicationProperties::systemLookup, clock)};
  load.clockReading = loader::ClockReading{clock.now().epochSecond};
}

// Collects what the run writes and what it reads, and returns the line to print when the two
// collide. It must cover each path of the run: a new file argument that is not added here would go
// unchecked.
std::optional<std::string> outputOverInput(const PlanArgs& args) {
  outputs::RunFiles written;
  // The marker is written by a rule-based plan and removed by any other: either way it is
  // no input's, no other output's, no device's nor one of the program's own files.
  written.add("plan file", args.outputFile)
      .add("result file", outputs::resultPathFor(args.outputFile), "plan file")
      .addSide("authorship marker", outputs::PlanAuthorshipSidecar::sidecarPathFor(args.outputFile), "plan file")
      .addSide("schedule report", args.scheduleReportFile);
  outputs::RunFiles read;
  // The weather argument "none" is a keyword, not a path, so it is left out of the list.
  read.add("session config", args.configFile)
      .add("collected-frames ledger", args.collectedFile)
      .add("progress snapshot", args.progressFile)
      .add("live conditions file",
           args.weatherArg == "none" ? std::nullopt : std::optional<std::filesystem::path>(args.weatherArg))
      .add("horizon file", args.horizonFile)
      .add("selection preference", args.selectionFile);
  // Collisions are reported ahead of outputs that cannot be made.
  if (auto refusal = outputs::outputOverInput(written, read, args.configFile)) return refusal;
  return outputs::outputThatCannotBeMade(written);
}

// Runs the whole road and returns the exit code. `args` is taken by value because the clock
// readings are filled in below. An early PlanResult from any step goes through `finish`, so the
// user finds a result file; only the refusals, a config error and an unwritten plan return 1
// without one.
int solveAndExport(PlanArgs args, const PipelineServices& services, std::ostream& err) {
  const std::string& label = args.label;
  // Started before any step can add a line.
  run::RunDiagnostics::instance().begin();
  // Checked first, because neither the path guard nor the load has anything to work on without a
  // config.
  if (!commandkit::configFileFound(args.configFile, err)) return 1;
  if (const std::optional<std::string> refusal = outputOverInput(args)) {
    err << *refusal << "\n";
    return 1;
  }
  // Must run before `args` is copied for the load, so that loading and planning share the same
  // instant.
  readNow(args, *args.clock);
  // Writes the result file next to the plan. The exit code follows from that write and not from
  // the plan's status, so NO_DARK_TIME does not by itself mean failure.
  const auto finish = [&](const PlanResult& result) {
    const outputs::WriteOutcome outcome = outputs::writeResult(args.outputFile, result);
    outputs::reportOnStandardError(outcome, err);
    return outputs::exitCodeOf(outcome);
  };

  // Copies just the LoadArgs part; the ledger label is changed on the copy and leaves `args`
  // alone.
  LoadArgs loadArgs = args;
  loadArgs.ledgerLabel = "Collected frames — planning as though nothing has been collected on previous nights";
  std::optional<LoadedRun> loaded;
  // Two failures are told apart: a missing forecast is a planning outcome with a result file, a
  // config error is not. Other exceptions pass through.
  try {
    loaded = services.load(loadArgs);
  } catch (const forecast::ForecastUnavailableException& e) {
    log::warn(LOGGER, label + " — no forecast available: " + failures::messageOrNull(e));
    PlanResult r;
    r.status = PlanStatus::NO_FORECAST;
    // The date key is always filled here, with "unknown" when no date was given, because there is
    // no session to take it from.
    r.nightDate = args.nightDate ? args.nightDate->text() : "unknown";
    if (*e.what() != '\0') r.message = std::string(e.what());
    return finish(r);
  } catch (const loader::ConfigLoadError& e) {
    err << failures::messageOrNull(e) << "\n";
    return 1;
  }
  for (const std::string& note : loaded->site.notes) err << label << " — NOTE: " << note << "\n";

  VesperlineProgressSnapshot snapshot;
  if (args.progressFile) {
    // An unreadable snapshot is treated like an absent one: an empty snapshot, so the run goes on
    // as if nothing had been done tonight.
    snapshot = decodeFileOrNull<VesperlineProgressSnapshot>(
                   args.progressFile, readProgressSnapshot,
                   "Progress snapshot — treating every target as not yet started tonight")
                   .value_or(VesperlineProgressSnapshot{});
  }
  std::optional<LiveWeatherOverride> live;
  // "none" switches live conditions off without a warning, whereas a file that cannot be read is
  // warned about and then ignored.
  if (args.weatherArg != "none") {
    live = decodeFileOrNull<LiveWeatherOverride>(
        std::filesystem::path(args.weatherArg), outputs::cliJson::read<LiveWeatherOverride>,
        "Live conditions — using the forecast as-is");
  }
  std::optional<optimizer::SelectionPreference> preference;
  // With an endpoint mode the file is not opened at all, so a broken preference file causes no
  // warning there.
  if (args.planSelection == optimizer::PlanSelectionMode::BALANCED) {
    preference = decodeFileOrNull<optimizer::SelectionPreference>(
        args.selectionFile, outputs::readSelectionPreference,
        "Selection preference — falling back to the balanced-knee default");
  }
  auto prepared = prepareNight(args, *loaded, snapshot, live, preference, err);
  if (auto* early = std::get_if<PlanResult>(&prepared)) return finish(*early);
  // Refers into `prepared`, which has to stay alive and unchanged until the export is done.
  const Prepared& night = std::get<Prepared>(prepared);
  auto solved = solveAndChoose(args, *loaded, night, services, err);
  if (auto* early = std::get_if<PlanResult>(&solved)) return finish(*early);
  auto exported = exportAndRecord(args, *loaded, night, std::get<Solved>(solved), services, err);
  // No result file is written after this failure, since it would describe a plan that is not on
  // disk.
  if (const auto* failed = std::get_if<outputs::WriteFailed>(&exported)) {
    outputs::reportOnStandardError(*failed, err);
    return 1;
  }
  // Covers both a written plan and a night that exports nothing.
  return finish(std::get<PlanResult>(exported));
}

}  // namespace vesperline::pipeline

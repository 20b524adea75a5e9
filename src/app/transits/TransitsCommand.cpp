/*
 * Builds the transit report of one night as JSON and delivers it to a file or a stream. run reads
 * the config, settles site and night, refreshes the cached elements when asked, and predicts from
 * the cache; emit then delivers the finished result. A config that is missing or cannot be read
 * ends the run early, while a lack of elements or of darkness still yields a full report with its
 * own status. Remarks gathered on the way travel in the report's notes, which emit also prints to
 * the error stream, apart from the JSON.
 */
#include "app/transits/TransitsCommand.h"

#include <filesystem>
#include <ostream>

#include "app/config/ConfigJson.h"
#include "app/config/SessionConfigReader.h"
#include "app/loader/ConfigLoader.h"
#include "app/rules/transitrig/TransitRigSettings.h"
#include "support/codec/Codec.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"
#include "transit/TransitElementsMerge.h"

namespace vesperline::transits::TransitsCommand {

namespace {

using transit::TransitPredictor::BASELINE_CHOICES_MIN;

std::string twilightNameOf(TwilightType t) { return codec::Traits<TwilightType>::text(t); }

std::string choicesText() {
  std::string s;
  for (std::int32_t c : BASELINE_CHOICES_MIN) s += (s.empty() ? "" : ", ") + std::to_string(c);
  return s;
}

std::vector<std::int32_t> choicesList() {
  return std::vector<std::int32_t>(std::begin(BASELINE_CHOICES_MIN), std::end(BASELINE_CHOICES_MIN));
}

void printNotes(const TransitsReportFile& report, std::ostream& err) {
  for (const std::string& note : report.notes) err << note << '\n';
}

}  // namespace

// The horizon and the elevation are left out, so two unequal inputs can give the same text.
std::string NightInputs::text() const {
  return "NightInputs(location=" + text::formatDouble(location.latitudeDeg) + "," +
         text::formatDouble(location.longitudeDeg) + ", criteria=" + twilightNameOf(criteria.twilightType) +
         ", night=" + night.text() + ", site=" + site.source + ":" + site.siteId.value_or("null") + ")";
}

// The site is compared field by field, so a field added to ResolvedSite counts here only once it
// is added to this list.
bool operator==(const NightInputs& a, const NightInputs& b) {
  const loader::ResolvedSite& x = a.site;
  const loader::ResolvedSite& y = b.site;
  return a.location == b.location && a.criteria == b.criteria && a.night == b.night && x.config == y.config &&
         x.siteId == y.siteId && x.source == y.source && x.horizon == y.horizon &&
         x.horizonSource == y.horizonSource && x.notes == y.notes && x.location == y.location;
}

std::string iso(std::int64_t epochSec) { return text::formatInstant(epochSec); }

// None for a count below 1, so the caller adds no note about zero planets.
std::optional<std::string> failedNote(std::int32_t count) {
  if (count < 1) return std::nullopt;
  return std::to_string(count) + " planet(s) skipped: their elements could not be predicted.";
}

// The command's value wins over the config's. With neither, an empty value goes on and the
// predictor settles the length.
std::int64_t baselineSecOf(const SessionConfig& config, std::optional<std::int32_t> baselineMinutes) {
  return transit::TransitPredictor::baselineSecOf(baselineMinutes ? baselineMinutes : config.transitBaselineMinutes);
}

std::optional<std::string> baselineFlagProblem(const std::string& flagText) {
  const std::string t(text::trimSpaceAndControls(flagText));
  // At most nine digits are let through: 999999999 still fits an int32, so std::stoi below can
  // neither overflow nor throw. An empty text fails here too.
  bool digits = !t.empty() && t.size() <= 9;
  // A sign or a decimal point fails, while leading zeros pass: "030" is read as 30 and compared as
  // that number.
  for (char c : t) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    const std::int32_t v = std::stoi(t);
    for (std::int32_t c : BASELINE_CHOICES_MIN) {
      if (v == c) return std::nullopt;
    }
  }
  // The message quotes the flag as it was typed, before trimming.
  return "--baseline-minutes must be one of " + choicesText() + ", not '" + flagText + "'.";
}

// Each filter gets the same ladder, since the exposures come from the rig's one dark set; without
// a dark set the ladders are empty.
std::vector<TransitsFilter> filtersOf(const SessionConfig& config) {
  const std::vector<std::int32_t> ladder = transitrig::transitExportOf(config).ladder();
  std::vector<TransitsFilter> out;
  for (const FilterDefinitionConfig& f : config.filterDefinitions) out.push_back({f.name, ladder});
  return out;
}

std::optional<TransitsDarkSet> darkSetOf(const SessionConfig& config) {
  const exporter::TransitExport settings = transitrig::transitExportOf(config);
  const std::optional<TransitDarkSet> read = settings.darkSetRead();
  if (!read) return std::nullopt;
  const TransitDarkSet& d = *read;
  TransitsDarkSet out;
  out.gain = d.gain;
  out.offset = d.offset;
  out.readoutMode = d.readoutMode;
  out.temperatureC = d.temperatureC;
  out.readoutModeName = d.readoutModeName;
  out.exposures = d.ladder();
  std::vector<std::string> toType;
  // A setting is listed for typing in by hand only when it is named in toType, has no value, and
  // is not named in none. With toType holding gain and offset, a gain of 100, no offset and an
  // empty none, the list is just "offset".
  if (d.toType.contains("gain") && !d.gain && !d.none.contains("gain")) toType.emplace_back("gain");
  if (d.toType.contains("offset") && !d.offset && !d.none.contains("offset")) toType.emplace_back("offset");
  // Left unset rather than stored as an empty list.
  if (!toType.empty()) out.toType = std::move(toType);
  out.incomplete = d.incompleteReason();
  // One reason is reported at a time: a gap in the dark set itself comes before a binning that
  // differs from the rig's.
  if (!out.incomplete) out.incomplete = settings.binningMismatch();
  out.binning = TransitBinning::stored(d.binningOrOne());
  return out;
}

TransitsCandidateRow row(const transit::TransitCandidate& c) {
  const transit::PlanetElements& e = c.planet.elements;
  TransitsCandidateRow r;
  r.planetName = e.planetName;
  r.hostName = e.hostName;
  r.raDeg = e.raDeg;
  r.decDeg = e.decDeg;
  r.hostVMag = e.hostVMag;
  if (e.depthMmag) r.depthMmag = roundedTo(*e.depthMmag, 2);
  r.durationMinutes = roundedTo(e.durationHours * 60.0, 1);
  r.exoClockPriority = e.exoClockPriority;
  r.predictedIngressUtc = iso(c.ingressEpochSec);
  r.predictedMidUtc = iso(c.midEpochSec);
  r.predictedEgressUtc = iso(c.egressEpochSec);
  r.windowStartUtc = iso(c.windowStartEpochSec);
  r.windowEndUtc = iso(c.windowEndEpochSec);
  if (c.uncertaintySec) r.uncertaintyMinutes = roundedTo(*c.uncertaintySec / 60.0, 2);
  r.maxAltitudeDeg = roundedTo(c.maxAltitudeDeg, 1);
  r.observableFraction = roundedTo(c.observableFraction, 3);
  r.feasible = c.feasible;
  r.reasonId = c.reasonId;
  r.reason = c.reason;
  r.ephemerisSource = c.planet.source;
  r.ephemerisDate = c.planet.fetchedDate();
  r.epoch = c.epoch;
  // Mid-time and period stay unrounded because a period error grows with the epoch count: 0.00001
  // day over 1000 epochs is already 0.01 day, about 14 minutes.
  r.t0BjdTdb = e.t0EffectiveBjdTdb();
  r.periodDays = e.periodDays;
  return r;
}

std::string encode(const TransitsReportFile& report) { return encodeReport(report); }

NightInputs nightInputs(const SessionConfig& config, const std::optional<loader::SiteNear>& siteNear,
                        const std::optional<std::filesystem::path>& horizonFile,
                        const std::optional<text::LocalDate>& night, std::int64_t nowEpochSec) {
  const auto horizon = loader::readHorizonFileOrNull(horizonFile);
  // The site has to be settled first: the twilight type comes from its criteria, and the upcoming
  // night depends on both its location and that twilight.
  loader::ResolvedSite site = loader::resolveSite(config, siteNear, horizon, loader::systemZoneId());
  OptimizationCriteria criteria = site.criteria();
  const text::LocalDate date =
      night ? *night : loader::upcomingNightDate(site.location, criteria.twilightType, nowEpochSec);
  // A copy, because the whole site, with its own location, is moved into the result on the next
  // line.
  Location location = site.location;
  return NightInputs{std::move(location), std::move(criteria), date, std::move(site)};
}

// Does not report failure to the caller: an unreadable or absent cache adds a note and gives an
// empty file, which leads run to the "no-elements" report.
transit::TransitElementsFile readCache(const transit::TransitElementsStore& store, std::vector<std::string>& notes) {
  const transit::ReadResult result = store.read();
  if (const auto* found = std::get_if<transit::Found>(&result)) return found->file;
  if (const auto* unreadable = std::get_if<transit::Unreadable>(&result)) {
    notes.push_back(unreadable->message + "; run with --refresh to fetch them again.");
  } else {
    notes.push_back("No transit elements are cached (" + store.path().string() + "); run with --refresh to fetch them.");
  }
  return transit::TransitElementsFile{};
}

config::ConfigReadTexts configReadTexts() {
  return config::ConfigReadTexts::allAs([](const std::string& path, const std::exception& failure) {
    return "Could not read the config " + path + ": " + failures::messageOrNull(failure);
  });
}

Outcome run(const std::string& configFile, const std::optional<text::LocalDate>& night,
            const std::optional<std::filesystem::path>& horizonFile, const transit::TransitElementsStore& store,
            const transit::TransitElementsRefresh* refresh, const text::Instant& now,
            const std::optional<loader::SiteNear>& siteNear, std::optional<std::int32_t> baselineMinutes,
            std::ostream& err) {
  // Checked before reading, so a missing config gets its own message instead of the general read
  // failure.
  if (!files::present(configFile)) return Failed{config::notFoundMessage(configFile)};
  const Result<SessionConfig> read = config::readSessionConfig(configFile, configReadTexts());
  if (const Refusal* refused = read.refusalIf()) return *refused;
  // Refers into read, which must therefore outlive each use of config; the return above has ruled
  // out a null value.
  const SessionConfig& config = *read.valueIf();

  const std::int64_t baselineSec = baselineSecOf(config, baselineMinutes);
  const NightInputs inputs = nightInputs(config, siteNear, horizonFile, night, now.epochSecond);
  // Notes keep the order in which they arise: site, refresh, cache, then prediction.
  std::vector<std::string> notes = inputs.site.notes;
  // A null refresh means the cache is used as it stands. Each outcome's message becomes a note,
  // and the run goes on whatever it says.
  if (refresh) {
    for (const auto& outcome : refresh->refresh(store, now).outcomes) notes.push_back(outcome.message);
  }
  // Must follow the refresh, or newly fetched elements would not be seen in this run.
  const transit::TransitElementsFile file = readCache(store, notes);
  const std::vector<transit::SourcedElements> elements = transit::merged(file);

  // Holds what is known before any prediction, so each of the three statuses carries the same
  // site, settings, filters and dark set.
  TransitsReportFile base;
  base.formatVersion = FORMAT_VERSION;
  base.status = "ok";
  base.nightDate = inputs.night.text();
  base.site = TransitsSite{inputs.location.latitudeDeg, inputs.location.longitudeDeg, inputs.location.elevationMeters,
                           inputs.location.timezoneId,  inputs.site.siteId,       inputs.site.source};
  base.twilight = twilightNameOf(inputs.criteria.twilightType);
  base.shallowestTransitMmag = config.shallowestTransitMmag;
  // Whole minutes by integer division: 2700 seconds give 45.
  base.baselineMinutes = static_cast<std::int32_t>(baselineSec / 60);
  base.setupShoulderMinutes = SETUP_SHOULDER_MINUTES;
  base.uncertaintySigmas = UNCERTAINTY_SIGMAS;
  // Planets are counted per source here, before merging, so these counts describe the cache and
  // not the merged list.
  for (const auto& section : file.sections) {
    base.elements.push_back({section.source, section.fetchedAtUtc, static_cast<std::int32_t>(section.planets.size())});
  }
  base.notes = notes;
  base.filters = filtersOf(config);
  base.defaultFilter = transitrig::transitDefaultFilterOf(config);
  base.darkSet = darkSetOf(config);
  base.baselineMinutesChoices = choicesList();

  // Still a written report and not a failure, so a reader of the JSON gets the status, the message
  // and the notes. It returns before prediction, so the dark times stay unset.
  if (elements.empty()) {
    TransitsReportFile report = base;
    report.status = "no-elements";
    report.message = NO_ELEMENTS_MESSAGE;
    std::string json = encode(report);
    return Wrote{std::move(report), std::move(json)};
  }

  // Both filters are on unless the config switches them off.
  const transit::TransitFilters rig{config.transitAirmassFilter.value_or(true),
                                    config.transitMeridianFilter.value_or(true)};
  const transit::TransitNight predicted =
      transit::TransitPredictor::predict(elements, inputs.night, inputs.location, inputs.criteria,
                                         config.shallowestTransitMmag, now.epochSecond, baselineSec, rig, err);
  TransitsReportFile report = base;
  // Without darkness the candidates stay empty, and the planets that were too uncertain or failed
  // are not mentioned.
  if (!predicted.darkRange) {
    report.status = "no-dark-time";
    report.message = "No " + text::toLowerCase(base.twilight) + " darkness on the night of " + base.nightDate + " at this site.";
  } else {
    report.darkStartUtc = iso(predicted.darkRange->first);
    report.darkEndUtc = iso(predicted.darkRange->last);
    if (predicted.tooUncertain >= 1) {
      report.notes.push_back(std::to_string(predicted.tooUncertain) +
                             " planet(s) left out: their ephemeris uncertainty alone (2 sigma, each side) is longer "
                             "than this night's darkness.");
    }
    if (auto note = failedNote(predicted.failed)) report.notes.push_back(*note);
    report.candidates.reserve(predicted.candidates.size());
    for (const auto& c : predicted.candidates) report.candidates.push_back(row(c));
  }
  // Encoded once the report is complete and before it is moved from; a later change to the report
  // would not show in this text.
  std::string json = encode(report);
  return Wrote{std::move(report), std::move(json)};
}

// Returns false only when the file could not be written. Without a file the JSON goes to out and
// the notes to err, so out can be piped as pure JSON.
bool emit(const Wrote& outcome, const std::optional<std::string>& outFile, std::ostream& out, std::ostream& err) {
  if (!outFile) {
    printNotes(outcome.report, err);
    out << outcome.json << '\n';
    return true;
  }
  // Replaced through a temp file in the same folder: a failed write leaves the old
  // report as it was.
  if (const auto refused = refusedWrite([&] { files::replaceFile(*outFile, outcome.json); },
                                        [&](const std::exception& e) {
                                          return Refusal{"Could not write the transits report to " + *outFile + ": " +
                                                         failures::notWrittenReason(*outFile, e)};
                                        })) {
    // The refusal comes first, and the notes are still printed, since the report that holds them
    // did not reach the file.
    err << refused->message << '\n';
    printNotes(outcome.report, err);
    return false;
  }
  printNotes(outcome.report, err);
  // Counts every row in the report, including those marked as not feasible.
  out << outcome.report.candidates.size() << " candidate transit(s) for " << outcome.report.nightDate << " ("
      << outcome.report.status << ").\n";
  return true;
}

}  // namespace vesperline::transits::TransitsCommand

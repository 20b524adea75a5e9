/*
 * Turns one command line into a ReserveTransit::Pick, runs it and puts the resulting container on
 * disk. Flag values gather in local optionals, are checked for the required ones and are then
 * copied into the pick. The order of steps matters: the output path is compared with the inputs
 * before anything is written, the config's caveats are read before the run can rewrite it, and the
 * container is written only after the run has answered Reserved. Notes and summary come last, once
 * the container is on disk.
 */
#include "app/transits/ReserveTransitFrontEnd.h"

#include <filesystem>
#include <ostream>

#include "app/commandkit/CommonFlags.h"
#include "app/commandkit/ConfigFile.h"
#include "app/commandkit/FlagReader.h"
#include "app/commandkit/Usage.h"
#include "app/configedit/ConfigRewrite.h"
#include "app/loader/SiteResolver.h"
#include "app/outputs/OutputGuard.h"
#include "app/run/ReplicationProperties.h"
#include "app/transits/ReserveTransit.h"
#include "app/transits/TransitsCommand.h"
#include "app/transits/TransitsFrontEnd.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/text/UnicodeText.h"

namespace vesperline::transits {

namespace {

using commandkit::FlagParts;
using commandkit::FlagRefusal;
using commandkit::FlagTable;
using commandkit::failCommand;
using commandkit::invalidValueMessage;
using commandkit::parseWholeNumber;
using commandkit::readFlags;
namespace CommonFlags = commandkit::CommonFlags;
namespace Usage = commandkit::Usage;

}  // namespace

int runReserveTransit(const std::vector<std::string>& args, const commandkit::CommandContext& ctx) {
  const std::string& usage = Usage::reserveTransit();
  // An empty optional means that the flag was not given. The required ones are checked that way
  // below; the others reach the pick still empty, so the run can tell no choice from a chosen
  // value.
  std::optional<text::LocalDate> night;
  std::optional<std::string> planet;
  std::optional<text::Instant> windowStart;
  std::optional<std::string> filter;
  std::optional<std::int32_t> exposure;
  std::optional<std::int32_t> maxExposure;
  std::optional<std::string> replace;
  std::optional<std::filesystem::path> horizon;
  std::optional<loader::SiteNear> siteNear;
  std::optional<std::int32_t> baselineMinutes;
  bool toFloor = false;
  std::optional<std::string> elements;
  std::optional<std::string> out;

  // The handlers write through references to the locals above, which therefore have to outlive
  // readFlags. A handler returns nothing to accept its value, or the message that refuses it.
  FlagTable table{{
                      CommonFlags::localDate("--night", night),
                      CommonFlags::nonBlank("--planet", "a planet name", planet),
                      {"--window-start",
                       [&](const FlagParts& f) -> std::optional<std::string> {
                         const auto at = text::parseInstant(text::trimSpaceAndControls(f.value));
                         if (!at) return invalidValueMessage("--window-start", f.value, "an ISO-8601 UTC instant");
                         windowStart = at;
                         return std::nullopt;
                       }},
                      CommonFlags::nonBlank("--filter", "a filter name", filter),
                      CommonFlags::wholeNumber("--exposure", 1, CommonFlags::UNBOUNDED, "whole seconds", exposure),
                      {"--max-exposure",
                       [&](const FlagParts& f) -> std::optional<std::string> {
                         const auto n = parseWholeNumber(text::trimSpaceAndControls(f.value));
                         // Zero passes here, while --exposure starts at 1: a given 0 asks for no
                         // maximum, whereas an absent flag leaves the optional empty. A value of
                         // -5 is refused.
                         if (!n || *n < 0) {
                           return invalidValueMessage("--max-exposure", f.value, "whole seconds, or 0 for no maximum");
                         }
                         maxExposure = n;
                         return std::nullopt;
                       }},
                      CommonFlags::nonBlank("--replace", "a reservation id", replace),
                      CommonFlags::horizon(horizon),
                      CommonFlags::siteNear(siteNear),
                      TransitFlags::baselineMinutes(baselineMinutes),
                      {"--to-floor",
                       [&](const FlagParts&) -> std::optional<std::string> {
                         toFloor = true;
                         return std::nullopt;
                       }},
                      CommonFlags::nonBlank("--elements", "a path", elements),
                      CommonFlags::nonBlank("--out", "a path", out),
                  },
                  true};
  auto read = readFlags(args, table);
  if (auto* refusal = std::get_if<FlagRefusal>(&read)) return failCommand(usage, refusal->message, ctx.err);
  const auto& positional = std::get<std::vector<std::string>>(read);
  if (positional.size() != 1) return failCommand(usage, "Name exactly one config.", ctx.err);
  if (!night) return failCommand(usage, "--night is required: the night the list was read for.", ctx.err);
  if (!planet) return failCommand(usage, "--planet is required.", ctx.err);
  if (!windowStart) return failCommand(usage, "--window-start is required.", ctx.err);
  if (!out) return failCommand(usage, "--out is required: the transit's container is written there.", ctx.err);
  const std::string& configFile = positional.front();
  // The config is rewritten before the container is written: a container over the
  // config would destroy the reservation just stored, and the rest of the config with it.
  outputs::RunFiles inputs;
  inputs.add("session config", configFile).add("horizon file", horizon);
  if (elements) inputs.add("elements file", std::filesystem::path(*elements));
  // The horizon and elements files are compared as well as the config, since the replaceFile at
  // the end would overwrite whatever --out names. A refusal here comes before the run has changed
  // anything.
  if (auto refusal = outputs::outputOverInput(outputs::RunFiles().add("transit container", std::filesystem::path(*out)),
                                              inputs, configFile)) {
    return failCommand(usage, *refusal, ctx.err);
  }

  std::vector<std::string> caveats;
  try {
    // Taken from the text as it stands before the run, because afterwards the file may hold the
    // rewritten text. The caveats are kept back until it is known whether the config was written
    // at all.
    caveats = configedit::ConfigRewrite::describeRewriteCaveats(files::readFile(configFile, files::MAX_CONFIG_BYTES));
  } catch (const files::FileError&) {
    // The command reports a config it cannot read.
  }

  ReserveTransit::Pick pick;
  pick.night = *night;
  pick.planet = *planet;
  pick.windowStart = *windowStart;
  pick.filter = filter;
  pick.exposureSeconds = exposure;
  pick.replaceId = replace;
  pick.horizon = horizon;
  if (elements) pick.elements = transit::TransitElementsStore::forNamedFile(*elements);
  pick.siteNear = siteNear;
  pick.baselineMinutes = baselineMinutes;
  pick.maxExposureSec = maxExposure;
  pick.toFloor = toFloor;
  // Only whole seconds are judged: the pinned second of a reproducible run, else the
  // clock's, read once the config is found.
  if (!commandkit::configFileFound(configFile, ctx.err)) return 1;
  // Settled once and passed into the run, so a decision taken again on a changed config is judged
  // at the same time as the first.
  const text::Instant now{
      run::ReplicationProperties::nowEpochSec(run::ReplicationProperties::systemLookup, ctx.clock), 0};
  const ReserveTransit::Outcome outcome = ReserveTransit::run(configFile, pick, now, ctx.err);
  if (const auto* failed = std::get_if<ReserveTransit::Failed>(&outcome)) {
    ctx.err << failed->message << '\n';
    return 1;
  }
  const auto& reserved = std::get<ReserveTransit::Reserved>(outcome);
  // The reservation is already in the config when this write starts, and a failed write does not
  // take it back. The exception becomes the containerFailure message, and the exit is 1 even
  // though the config may have changed.
  if (const auto refused = refusedWrite([&] { files::replaceFile(*out, reserved.sequenceJson()); },
                                        [&](const std::exception& e) {
                                          return Refusal{reserved.containerFailure(*out, failures::notWrittenReason(*out, e))};
                                        })) {
    ctx.err << refused->message << '\n';
    return 1;
  }
  // The caveats concern rewriting the config, so they are dropped when the run left the file as it
  // was. The site notes below are printed in both cases.
  if (reserved.configWritten) {
    for (const std::string& caveat : caveats) ctx.out << "Note: " << caveat << '\n';
  }
  for (const std::string& note : reserved.siteNotes) ctx.out << "Note: " << note << '\n';
  ctx.out << reserved.summary << '\n';
  return 0;
}

}  // namespace vesperline::transits

/*
 * Turns one command line into a transits run and an exit code. The flag rules write into local
 * slots, and what remains must be exactly one config path. The checks come before the work: flags,
 * config count, output path against input paths, config presence, and then the clock, the run and
 * the report. A step that refuses ends the command early with its message on the error stream.
 */
#include "app/transits/TransitsFrontEnd.h"

#include <filesystem>
#include <ostream>

#include "app/commandkit/CommonFlags.h"
#include "app/commandkit/ConfigFile.h"
#include "app/commandkit/FlagReader.h"
#include "app/commandkit/Usage.h"
#include "app/loader/SiteResolver.h"
#include "app/outputs/OutputGuard.h"
#include "app/run/ReplicationProperties.h"
#include "app/transits/TransitsCommand.h"
#include "support/text/UnicodeText.h"

namespace vesperline::transits {

using commandkit::FlagParts;
using commandkit::FlagRefusal;
using commandkit::FlagRule;
using commandkit::FlagTable;
using commandkit::failCommand;
using commandkit::parseWholeNumber;
using commandkit::readFlags;
namespace CommonFlags = commandkit::CommonFlags;
namespace Usage = commandkit::Usage;

namespace TransitFlags {

// The returned rule holds a reference to `into`, so the slot must outlive the rule and the flag
// reading. A refused value leaves the slot untouched.
FlagRule baselineMinutes(std::optional<std::int32_t>& into) {
  return FlagRule{"--baseline-minutes", [&into](const FlagParts& f) -> std::optional<std::string> {
                    if (auto problem = TransitsCommand::baselineFlagProblem(f.value)) return problem;
                    // The unchecked dereference relies on the check above: text that passed is 30
                    // or 60 once trimmed, so it parses. " 60 " becomes "60" and is stored as 60.
                    into = *parseWholeNumber(text::trimSpaceAndControls(f.value));
                    return std::nullopt;
                  }};
}

}  // namespace TransitFlags

int runTransits(const std::vector<std::string>& args, const commandkit::CommandContext& ctx) {
  // The table's rules write into these slots, so they are declared before it. A slot left empty
  // means the flag was not given, and the run receives it that way.
  std::optional<text::LocalDate> night;
  bool refresh = false;
  std::optional<std::filesystem::path> horizon;
  std::optional<loader::SiteNear> siteNear;
  std::optional<std::int32_t> baselineMinutes;
  std::optional<std::string> elements;
  std::optional<std::string> out;

  FlagTable table{{
                      CommonFlags::localDate("--night", night),
                      {"--refresh",
                       [&](const FlagParts& f) -> std::optional<std::string> {
                         // Without this refusal `--refresh=false` would switch the refresh on,
                         // because the value is not looked at.
                         if (f.hasEquals) return std::string("--refresh takes no value.");
                         refresh = true;
                         return std::nullopt;
                       }},
                      CommonFlags::horizon(horizon),
                      CommonFlags::siteNear(siteNear),
                      TransitFlags::baselineMinutes(baselineMinutes),
                      CommonFlags::nonBlank("--elements", "a path", elements),
                      CommonFlags::nonBlank("--out", "a path", out),
                  },
                  false};
  auto read = readFlags(args, table);
  if (auto* refusal = std::get_if<FlagRefusal>(&read)) return failCommand(Usage::transits(), refusal->message, ctx.err);
  // This refers into `read`, which must stay alive and unchanged while the config path is in use.
  const auto& positional = std::get<std::vector<std::string>>(read);
  if (positional.size() != 1) {
    return failCommand(Usage::transits(), "Name exactly one config: the site and the rig come from it.", ctx.err);
  }

  // A report path that names one of the run's own inputs is refused before anything is written, so
  // `--out` cannot replace the config it was made from. A printed report needs no such check.
  if (out) {
    outputs::RunFiles inputs;
    inputs.add("session config", positional.front()).add("horizon file", horizon);
    if (elements) inputs.add("elements file", std::filesystem::path(*elements));
    if (auto refusal = outputs::outputOverInput(outputs::RunFiles().add("transits report", std::filesystem::path(*out)),
                                                inputs, positional.front())) {
      ctx.err << *refusal << '\n';
      return 1;
    }
  }

  const transit::TransitElementsStore store = elements ? transit::TransitElementsStore::forNamedFile(*elements)
                                                       : transit::TransitElementsStore::defaultStore();
  // The current instant, unless a replication run pins it: read once the config is found.
  if (!commandkit::configFileFound(positional.front(), ctx.err)) return 1;
  text::Instant now = ctx.clock.now();
  if (const auto pinned = run::ReplicationProperties::statedNowEpochSec(run::ReplicationProperties::systemLookup)) {
    now = text::Instant{*pinned, 0};
  }
  std::optional<transit::TransitElementsRefresh> refresher;
  // The optional owns the refresher for the whole run; when it stays empty, the run gets a null
  // pointer and leaves the cache as it is.
  if (refresh) refresher.emplace();
  const auto outcome = TransitsCommand::run(positional.front(), night, horizon, store,
                                            refresher ? &*refresher : nullptr, now, siteNear, baselineMinutes, ctx.err);
  // Only a refusal arrives as Failed. An exception thrown in the run after the config is read
  // passes through here uncaught, so the caller has to deal with it.
  if (const auto* failed = std::get_if<TransitsCommand::Failed>(&outcome)) {
    ctx.err << failed->message << '\n';
    return 1;
  }
  return TransitsCommand::emit(std::get<TransitsCommand::Wrote>(outcome), out, ctx.out, ctx.err) ? 0 : 1;
}

}  // namespace vesperline::transits

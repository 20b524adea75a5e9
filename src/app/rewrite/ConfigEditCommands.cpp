/*
 * Turns command lines into config edits along one shared path. Each front end builds a flag table
 * whose rules write into its local variables, lets `readFlags` fill them or return a refusal,
 * checks that the needed values are present, and passes the edit as a callback to `finish`.
 * Command-line mistakes found before `finish` return without the config being opened. The rules
 * hold references to the locals, so those must be declared before the table and be tested only
 * after the flags are read.
 */
#include "app/rewrite/ConfigEditCommands.h"

#include <ostream>

#include "app/commandkit/CommonFlags.h"
#include "app/commandkit/FlagReader.h"
#include "app/commandkit/Usage.h"
#include "app/configedit/ConfigRewrite.h"
#include "app/rewrite/AddTargets.h"
#include "app/rewrite/SetPlanned.h"
#include "app/rewrite/SetTargetState.h"
#include "app/rewrite/UpdateTarget.h"
#include "support/files/Files.h"

namespace vesperline::rewrite {

using configedit::EditOutcome;

namespace {

using commandkit::failCommand;
using commandkit::failUsageOnly;
using commandkit::FlagParts;
using commandkit::FlagRefusal;
using commandkit::FlagRule;
using commandkit::FlagTable;
using commandkit::invalidValueMessage;
using commandkit::parseDecimalNumber;
using commandkit::readFlags;
namespace CommonFlags = commandkit::CommonFlags;
namespace Usage = commandkit::Usage;

// A text flag stored as typed, blank included.
FlagRule textFlag(const std::string& name, std::optional<std::string>& into) {
  // A rule answers none when it accepts the value and a message when it refuses it. `into` is held
  // by reference and must outlive the table; if the rule runs again, the later value replaces the
  // earlier one.
  return FlagRule{name, [&into](const FlagParts& f) -> std::optional<std::string> {
                    into = f.value;
                    return std::nullopt;
                  }};
}

// Every --panel value, in the order typed.
FlagRule panelFlag(std::vector<AddTargets::Panel>& into, std::function<std::string(const std::string&)> refusal) {
  // `refusal` is copied into the rule because the parameter is gone once this function returns,
  // whereas `into` must refer to the caller's own vector. Order matters: for a new mosaic, the
  // first panel typed becomes panel 1.
  return FlagRule{"--panel", [&into, refusal](const FlagParts& f) -> std::optional<std::string> {
                    const auto p = AddTargets::parsePanel(f.value);
                    if (!p) return refusal(f.value);
                    into.push_back(*p);
                    return std::nullopt;
                  }};
}

// Steps 4 to 8 of every editing front end: the caveat notes (skipped silently when the
// file cannot be read), the command, its outcome.
int finish(const std::string& configPath, const commandkit::CommandContext& ctx,
           const std::function<EditOutcome()>& command) {
  // This read serves the notes alone and has to precede the command, which may replace the file
  // and drop what the caveats describe. A file error is swallowed because the command does its own
  // reading and reports its own outcome. Other exceptions pass through.
  try {
    const std::string text = files::readFile(configPath, files::MAX_CONFIG_BYTES);
    for (const std::string& caveat : configedit::ConfigRewrite::describeRewriteCaveats(text)) {
      ctx.out << "Note: " << caveat << "\n";
    }
  } catch (const files::FileError&) {
  }
  // Runs once, after the notes, so the user sees the caveats ahead of the result even when the
  // edit is refused.
  const EditOutcome outcome = command();
  if (const auto* applied = std::get_if<configedit::Applied>(&outcome)) {
    ctx.out << applied->summary << "\n";
    return 0;
  }
  ctx.err << std::get<configedit::Failed>(outcome).message << "\n";
  return 1;
}

}  // namespace

// Checks just the file argument and the template here. A missing panel, or a wrong choice between
// mosaic and target name, is left to `AddTargets::apply`, which answers with a specific message
// once the config has been decoded.
int runAddTargets(const std::vector<std::string>& args, const commandkit::CommandContext& ctx) {
  const std::string& usage = Usage::addTargets();
  std::optional<std::string> mosaicName, targetName, templateName;
  std::optional<std::int32_t> minutes;
  std::vector<AddTargets::Panel> panels;
  FlagTable table{{CommonFlags::nonBlank("--mosaic-name", "a name", mosaicName),
                   CommonFlags::nonBlank("--target-name", "a name", targetName),
                   CommonFlags::nonBlank("--template", "an exposure-template name", templateName),
                   panelFlag(panels,
                             [](const std::string& v) {
                               return "Invalid --panel '" + v +
                                      "' — expected \"<raDeg>|<decDeg>|<rotationDeg>\" with RA in [0,360) and Dec "
                                      "in [-90,90].";
                             }),
                   CommonFlags::wholeNumber("--min-imaging-minutes", 1, CommonFlags::UNBOUNDED,
                                            "a positive whole number", minutes)},
                  true};
  auto read = readFlags(args, table);
  // The refusal must be ruled out first, since `std::get` on the next line throws if the result
  // holds one.
  if (auto* refusal = std::get_if<FlagRefusal>(&read)) return failCommand(usage, refusal->message, ctx.err);
  // Refers into `read`, which therefore has to stay alive until `finish` has run the callback.
  const auto& positional = std::get<std::vector<std::string>>(read);
  // Also what permits `*templateName` inside the callback below.
  if (positional.size() != 1 || !templateName) return failUsageOnly(usage, ctx.err);
  return finish(positional.front(), ctx, [&] {
    return AddTargets::run(positional.front(), mosaicName, targetName, *templateName, panels, minutes, ctx.err);
  });
}

int runSetPlanned(const std::vector<std::string>& args, const commandkit::CommandContext& ctx) {
  const std::string& usage = Usage::setPlanned();
  std::optional<std::string> target, filter;
  // Kept optional so that a typed zero differs from an absent flag: --planned=0 is a valid demand,
  // while leaving it out requires --planned-hours.
  std::optional<std::int32_t> exposure, planned;
  std::optional<double> hours;
  FlagTable table{{CommonFlags::nonBlank("--target", "a target name", target),
                   CommonFlags::nonBlank("--filter", "a filter name", filter),
                   CommonFlags::wholeNumber("--exposure", 1, CommonFlags::UNBOUNDED,
                                            "a positive whole number of seconds", exposure),
                   CommonFlags::wholeNumber("--planned", 0, CommonFlags::UNBOUNDED,
                                            "zero or a positive whole number of subframes", planned),
                   FlagRule{"--planned-hours",
                            [&hours](const FlagParts& f) -> std::optional<std::string> {
                              const auto v = parseDecimalNumber(f.value);
                              // Zero is accepted, and so are fractions: 1.5 is stored as it is,
                              // and turning hours into frames is left to the command.
                              if (!v || *v < 0) {
                                return invalidValueMessage("--planned-hours", f.value,
                                                           "zero or a positive number of hours");
                              }
                              hours = v;
                              return std::nullopt;
                            }}},
                  true};
  auto read = readFlags(args, table);
  if (auto* refusal = std::get_if<FlagRefusal>(&read)) return failCommand(usage, refusal->message, ctx.err);
  const auto& positional = std::get<std::vector<std::string>>(read);
  // The exposure is not required; it goes on as an optional, present or not.
  if (positional.size() != 1 || !target || !filter) return failUsageOnly(usage, ctx.err);
  if (planned && hours) {
    return failCommand(usage, "--planned and --planned-hours are mutually exclusive — supply exactly one.", ctx.err);
  }
  if (!planned && !hours) {
    return failCommand(usage, "Supply either --planned=<subframes> or --planned-hours=<hours>.", ctx.err);
  }
  // The two checks above leave exactly one of the values set, so the branch taken dereferences a
  // present one. --planned=40 becomes Frames{40}, and --planned-hours=2.5 becomes Hours{2.5}.
  const SetPlanned::Demand demand =
      planned ? SetPlanned::Demand(SetPlanned::Frames{*planned})
              : SetPlanned::Demand(SetPlanned::Hours{*hours});
  return finish(positional.front(), ctx, [&] {
    return SetPlanned::run(positional.front(), *target, *filter, exposure, demand, ctx.err);
  });
}

int runSetTargetState(const std::vector<std::string>& args, const commandkit::CommandContext& ctx) {
  const std::string& usage = Usage::setTargetState();
  std::optional<std::string> targetName, mosaicId;
  std::optional<TargetCategory> category;
  std::optional<bool> enabled;
  FlagTable table{{CommonFlags::nonBlank("--target-name", "a target name", targetName),
                   CommonFlags::nonBlank("--mosaic-id", "a mosaic id", mosaicId),
                   FlagRule{"--category",
                            [&category](const FlagParts& f) -> std::optional<std::string> {
                              // Assigned before it is tested: an unknown word leaves the optional
                              // empty, and the refusal then ends the command.
                              category = SetTargetState::parseCategory(f.value);
                              if (!category) return invalidValueMessage("--category", f.value, "ACTIVE or PLANNED");
                              return std::nullopt;
                            }},
                   FlagRule{"--enabled",
                            [&enabled](const FlagParts& f) -> std::optional<std::string> {
                              enabled = SetTargetState::parseEnabled(f.value);
                              // Tests whether a value was parsed, not the value itself, so "false"
                              // is accepted here.
                              if (!enabled) return invalidValueMessage("--enabled", f.value, "true or false");
                              return std::nullopt;
                            }}},
                  true};
  auto read = readFlags(args, table);
  if (auto* refusal = std::get_if<FlagRefusal>(&read)) return failCommand(usage, refusal->message, ctx.err);
  const auto& positional = std::get<std::vector<std::string>>(read);
  // Needs one file, exactly one way of naming the targets, and at least one change. `!enabled`
  // again means absent, so --enabled=false alone is enough.
  if (positional.size() != 1 || targetName.has_value() == mosaicId.has_value() || (!category && !enabled)) {
    return failUsageOnly(usage, ctx.err);
  }
  return finish(positional.front(), ctx, [&] {
    return SetTargetState::run(positional.front(), targetName, mosaicId, category, enabled, ctx.err);
  });
}

// Names are taken as typed, so a blank one counts as given in the check below and reaches the
// command, where the other front ends use a non-blank rule.
int runUpdateTarget(const std::vector<std::string>& args, const commandkit::CommandContext& ctx) {
  const std::string& usage = Usage::updateTarget();
  std::optional<std::string> targetName, mosaicId;
  std::vector<AddTargets::Panel> panels;
  FlagTable table{{textFlag("--target-name", targetName), textFlag("--mosaic-id", mosaicId),
                   panelFlag(panels,
                             [](const std::string& v) {
                               return "--panel must be \"<raDeg>|<decDeg>|<rotationDeg>\" with finite values in "
                                      "range, got '" +
                                      v + "'.";
                             })},
                  false};
  auto read = readFlags(args, table);
  if (auto* refusal = std::get_if<FlagRefusal>(&read)) return failCommand(usage, refusal->message, ctx.err);
  const auto& positional = std::get<std::vector<std::string>>(read);
  // An empty panel list is caught here as a usage error, unlike in `runAddTargets`. Name and
  // mosaic id must differ in presence, which rejects both and neither.
  if (positional.size() != 1 || panels.empty() || targetName.has_value() == mosaicId.has_value()) {
    return failUsageOnly(usage, ctx.err);
  }
  // This edit also takes the context's clock, which the other three do not pass on.
  return finish(positional.front(), ctx, [&] {
    return UpdateTarget::run(positional.front(), targetName, mosaicId, panels, ctx.err, ctx.clock);
  });
}

}  // namespace vesperline::rewrite

#include <ostream>
#include <stdexcept>

#include "app/cli/FrontEnd.h"
#include "app/mosaicgrid/MosaicGridFrontEnd.h"
#include "app/pipeline/PlanCommands.h"
#include "model/UnicodeText.h"

namespace vesperline::cli {

namespace {

// The front end of a command whose subsystem is not part of this build yet.
CommandHandler notBuiltYet(Command c) {
  return [c](const std::vector<std::string>&, const CommandContext& ctx) {
    return failCommand(c, "The " + std::string(commandWord(c)) + " command is not built yet.", ctx.err);
  };
}

// The self-check's request: an argument "--check-sqlite=" followed by a folder that is
// not blank.
bool asksForSelfCheck(const std::vector<std::string>& args) {
  constexpr std::string_view prefix = "--check-sqlite=";
  for (const std::string& a : args) {
    if (a.rfind(prefix, 0) == 0 && !unicode::isBlank(std::string_view(a).substr(prefix.size()))) return true;
  }
  return false;
}

}  // namespace

// Every service of this build in one place: a subsystem that lands replaces its stand-in
// here with one line.
FrontEndServices standardServices() {
  FrontEndServices s;
  s.sqliteSelfCheck = [](const std::vector<std::string>& args, const CommandContext& ctx) -> std::optional<int> {
    if (!asksForSelfCheck(args)) return std::nullopt;
    ctx.err << "The SQLite self-check is not built yet.\n";
    return 1;
  };
  // No store exists yet, so there is nothing to set up.
  s.setUpStores = [] {};
  s.loadOneConfig = [](const std::string& configPath) -> OneConfigSession {
    throw std::runtime_error("Cannot load " + configPath + ": the session loader is not built yet.");
  };
  s.replicationRng = [] { return std::unique_ptr<dicewell::RandomNumberGenerator>(); };
  s.solve = [](std::shared_ptr<const ImagingSession> session, const optimizer::GaSolveParams& params) {
    return optimizer::GeneticScheduler(std::move(session)).solve(params);
  };
  for (Command c : allCommands()) s.handler(c) = notBuiltYet(c);
  s.handler(Command::MOSAIC_GRID) = mosaicgrid::mosaicGridFrontEnd;
  pipeline::plugPlanningCommands(s, pipeline::standardPipelineServices());
  return s;
}

}  // namespace vesperline::cli

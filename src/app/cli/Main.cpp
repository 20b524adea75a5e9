#include "app/cli/Main.h"

#include <iostream>
#include <string>
#include <vector>

#include "app/cli/FrontEnd.h"
#include "app/cli/MainSettings.h"
#include "store/LocalStore.h"

namespace vesperline::cli {

int main(int argc, char** argv) {
  makeMainSettings();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandContext ctx{std::cout, std::cerr, clock()};
  // The stores' warnings of the start-up, until the stores are set up with the error log.
  store::LocalStore::replaceWarningSink(store::LocalStore::writingTo(ctx.err));
  return run(args, standardServices(), ctx);
}

}  // namespace vesperline::cli

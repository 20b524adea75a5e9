// The program's hidden self-check entry on its own, as the front end runs it: the first
// "--check-sqlite=<folder>" argument runs the check there and ends with its status.
#include <iostream>
#include <string>
#include <vector>

#include "store/SqliteProbe.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto folder = vesperline::store::SqliteProbe::requested(args)) {
    return vesperline::store::SqliteProbe::runForLauncher(*folder, std::cout);
  }
  std::cerr << "usage: check_sqlite --check-sqlite=<folder>\n";
  return 2;
}

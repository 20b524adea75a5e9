// A process whose registry installs its exit hook (twice) and then ends, by returning
// from main or, with "exit", through std::exit. The hook appends the name of the thread
// it runs on to the marker file, so the caller sees how often and where it ran.
#include <cstdlib>
#include <fstream>
#include <string>

#include "store/SharedStores.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string marker = argv[1];
  static vesperline::store::SharedStores registry(vesperline::store::SharedStores::Options{.exitTask = [marker] {
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    std::ofstream(marker, std::ios::app) << name << "\n";
  }});
  registry.configure(true);
  registry.configure(true);
  if (argc > 2 && std::string(argv[2]) == "exit") std::exit(0);
  return 0;
}

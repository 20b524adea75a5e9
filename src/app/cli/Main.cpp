#include "app/cli/Main.h"

#include <iostream>

namespace vesperline::cli {

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::cerr << "Usage: vesperline <command> [--name=value ...] <files...>\n";
    return 0;
  }
  std::cerr << "Usage: vesperline <command> [--name=value ...] <files...>\n";
  return 1;
}

}  // namespace vesperline::cli

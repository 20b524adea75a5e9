// Replays every file of a fuzz corpus folder through the named target, for the test suite.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "ReplayTargets.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: replay_fuzz <target> <corpus folder>\n";
    return 2;
  }
  const ReplayTarget* target = nullptr;
  for (const auto& candidate : REPLAY_TARGETS) {
    // Compared as string_view, so the texts are matched; two char pointers would compare by
    // address.
    if (std::string_view(candidate.name) == argv[1]) target = &candidate;
  }
  if (target == nullptr) {
    std::cerr << "replay_fuzz: no fuzz target named '" << argv[1] << "'\n";
    return 2;
  }
  int count = 0;
  // Takes the folder's own entries, in no fixed order, without walking into subfolders. A folder
  // that cannot be opened throws.
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A target that traps ends the process here, so the count is printed only once every input has
    // come through.
    target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  std::cout << "replayed " << count << " inputs\n";
  return 0;
}

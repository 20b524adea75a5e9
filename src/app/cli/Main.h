#pragma once

namespace vesperline::cli {

// Entry of the command-line program; returns the process exit code.
int main(int argc, char** argv);

}  // namespace vesperline::cli

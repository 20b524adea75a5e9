#pragma once

namespace vesperline::cli {

// Entry of the command-line program: makes the process-wide settings, then runs the
// front end with this build's services on the standard streams. Returns the exit code.
int main(int argc, char** argv);

}  // namespace vesperline::cli

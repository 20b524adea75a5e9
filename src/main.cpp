/*
 * Passes the arguments to the command-line entry point and returns its result as the exit status.
 */
#include "app/cli/Main.h"

int main(int argc, char** argv) { return vesperline::cli::main(argc, argv); }

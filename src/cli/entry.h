// The program: command line, help, mode check, banner, start-up of the coding
// state, mode line, then one conversion per file name in command-line order.
#pragma once

namespace quendril {

// Runs the whole program on the usual argument count and vector (argv[0] is
// the program's name, never a file). Gives the exit status after the file
// loop: 0 when every file was converted, 1 when any failed. Help, a
// contradictory mode, bad options and memory short at start-up end the
// program inside with exit status 1 after one message on standard output.
int quendril_main(int argc, char** argv);

}  // namespace quendril

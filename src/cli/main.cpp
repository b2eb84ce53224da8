/*
 * Passes the arguments on and returns the result as exit status.
 */
#include "cli/entry.h"

int main(int argc, char** argv) { return quendril_main(argc, argv); }

/*
 * Passes the command line unchanged to quendril_main, whose result becomes the exit status.
 */
#include "cli/entry.h"

namespace quendril {}
using namespace quendril;

int main(int argc, char** argv) { return quendril_main(argc, argv); }

// The command line: one parser reads the options into a RunOptions value and
// leaves behind the program name and the file names. Options and file names
// may be mixed in any order; every option applies to the whole run.
#pragma once

#include "core/convert.h"

namespace quendril {

// What the command line asks of the run. The entry holds the one value and
// hands it (or what it says, such as the mode) to everything below it.
struct RunOptions {
  bool help;
  // The four mode options as given; run_mode() and run_modes_conflict()
  // read them.
  bool compress_v11, decompress, convert_v11, convert_v20;
  bool remove;     // -R
  char* log_file;  // the -LOG file name, a copy owned by the run; null when absent
};

// True when more than one mode option is given, which start-up refuses.
// Giving the same mode twice (-d and -D) is no conflict.
bool run_modes_conflict(const RunOptions& options);

// The mode of the run. With conflicting options (refused before any file is
// touched) the first of -1.1, -D, -C1.1, -C2.0 counts.
RunMode run_mode(const RunOptions& options);

// Ends the run after a fatal error, whose message is already printed: flushes
// standard output and exits with status 1.
[[noreturn]] void end_program();

// The options a text names, or none. An option is a name below after '-'
// or '/', in lower case or in capitals as a whole (-help, /HELP, -C1.1,
// /r), except -usage, which is taken only as it stands:
//   help, h, ?, -usage   the help pages
//   1.1                  compress to version 1.1
//   d                    decompress
//   c1.1, c2.0           convert to version 1.1 or 2.0
//   log <file>           append a line per file to <file>
//   r                    remove each input once its output is checked
// Any other spelling (-Help, -Log, --help, /usage) is a file name.
enum class OptionName { NONE, HELP, COMPRESS_V11, DECOMPRESS, CONVERT_V11, CONVERT_V20, LOG_FILE, REMOVE };
OptionName option_named(const char* text);

// Reads the options of the command line and replaces *argv with a new vector
// of exactly *argc entries, no closing null: the program name, then the file
// names in command-line order. Every text in it, and the log file name, is a
// fresh copy from alloc_hook (later code may release and replace the names
// with release_hook); the caller's texts are neither changed nor released.
// A count of 0 or less gives *argc = 0, *argv = null and no options. -LOG
// consumes the next argument, which is never taken for an option or a file
// name; a second -LOG replaces (and releases) the first name.
// Errors (-LOG given last, memory short) print one message on standard
// output and end the program with exit status 1; a missing value is found
// before any option takes effect.
RunOptions parse_options(int* argc, char*** argv);

}  // namespace quendril

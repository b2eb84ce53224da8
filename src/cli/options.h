// The command line: one parser reads the options into a RunOptions value and
// leaves behind the program name and the file names. Options and file names
// may be mixed in any order; every option applies to the whole run.
#pragma once

#include <cstdint>

#include "core/convert.h"

namespace quendril {

// What the command line asks of the run. The entry holds the one value and
// hands it (or what it says, such as the mode) to everything below it.
struct RunOptions {
  bool help;
  bool remove;     // -R
  char* log_file;  // the -LOG file name, a copy owned by the run; null when absent
  // The mode options given, a bit each (mode_option_bit); none: compress to
  // the default version.
  std::uint32_t modes;
};

// The bit of `mode`'s option in RunOptions::modes. The bits stand in the
// order in which the first given counts: compression to each version that
// is not the default, decompression, conversion to each version.
std::uint32_t mode_option_bit(RunMode mode);

// True when more than one mode option is given, which start-up refuses.
// Giving the same mode twice (-d and -D) is no conflict.
bool run_modes_conflict(const RunOptions& options);

// The mode of the run. With conflicting options (refused before any file is
// touched) the first in the order of mode_option_bit counts.
RunMode run_mode(const RunOptions& options);

// Ends the run after a fatal error, whose message is already printed: flushes
// standard output and exits with status 1.
[[noreturn]] void end_program();

// What a text names: an option is a name below after '-' or '/', in lower
// case or in capitals as a whole (-help, /HELP, -C1.1, /r), except -usage,
// which is taken only as it stands:
//   help, h, ?, -usage   the help pages
//   VERSION              compress to that version (1.1; the default, 2.0, needs none)
//   d                    decompress
//   cVERSION             convert to that version (c1.1, c2.0)
//   log <file>           append a line per file to <file>
//   r                    remove each input once its output is checked
// The versions are those of the table of versions. Any other spelling
// (-Help, -Log, --help, /usage, -2.0) is a file name.
enum class OptionName { NONE, HELP, MODE, LOG_FILE, REMOVE };
struct OptionMeaning {
  OptionName name;
  RunMode mode;  // for OptionName::MODE
};
OptionMeaning option_named(const char* text);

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

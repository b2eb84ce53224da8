// The command line: one parser reads the options into a RunOptions value and
// leaves behind the program name and the file names. Options and file names
// may be mixed in any order; every option applies to the whole run.
#pragma once

#include <cstdint>

#include "files/run_options.h"
#include "core/convert.h"

namespace quendril {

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

// Gives every file name argv[1..argc-1] without an extension ".gif" (the
// modes that compress) or ".qnd" (the others), in the name's letter case; names
// with an extension stay as typed (completed_name). The entries must come
// from parse_options: each is replaced by a fresh copy from alloc_hook and
// the old one released. When memory is short the program ends with a
// message and exit status 1.
void add_default_extensions(int argc, char** argv, RunMode mode);

}  // namespace quendril

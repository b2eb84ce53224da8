// The command line: one table-driven parser sets the option variables and
// leaves behind the program name and the file names. Options and file names
// may be mixed in any order; every option applies to the whole run.
#pragma once

#include <cstdint>

#include "core/convert.h"

namespace quendril {

// What a row of the option table does with its target.
inline constexpr std::int32_t OPTION_SET = 0;     // std::int32_t target becomes 1
inline constexpr std::int32_t OPTION_CLEAR = 1;   // std::int32_t target becomes 0
inline constexpr std::int32_t OPTION_STRING = 2;  // char* target gets a copy of the next argument
inline constexpr std::int32_t OPTION_INT = 3;     // std::int32_t target gets the next argument's number
inline constexpr std::int32_t OPTION_LONG = 4;    // same as OPTION_INT

// One row of an option table. An argument selects the row only when it equals
// `name` as a whole, byte for byte (case matters). A table is ended by a row
// whose name is null.
struct OptionSpec {
  const char* name;
  std::int32_t type;
  void* target;
};

// The run's option flags: 0 at start, 1 once their option is given.
extern std::int32_t opt_help, opt_v11, opt_decompress, opt_to_v11, opt_to_v20, opt_remove;
// The -LOG file name, a copy owned by the parser; null when absent.
extern char* opt_log_file;

// The run mode (RunMode, one of the conversion core's five conversions). The
// four mode flags are read here and nowhere else.
//
// 1 when more than one mode flag is set, which start-up refuses. Giving the
// same mode twice sets its flag once, so it is no conflict.
std::int32_t run_modes_conflict();

// The mode of the run. With conflicting flags (refused before any file is
// touched) the first of -1.1, -D, -C1.1, -C2.0 counts.
RunMode run_mode();

// Ends the run after a fatal error, whose message is already printed: flushes
// standard output and exits with status 1.
[[noreturn]] void end_program();

// The program's own options (help, -1.1, -D, -C1.1, -C2.0, -LOG, -R, each in
// its accepted spellings).
extern const OptionSpec option_table[];

// Reads the options of the command line into their targets and replaces
// *argv with a new vector of exactly *argc entries, no closing null: the
// program name, then the file names in command-line order. Every text in it is
// a fresh copy from alloc_hook (later code may release and replace them with
// release_hook); the caller's texts are neither changed nor released.
// A null table makes every argument a file name. A count of 0 or less gives
// *argc = 0 and *argv = null. A value-taking option consumes the next
// argument, which is never taken for an option or a file name; a second value
// for the same text option replaces (and releases) the first.
// Errors (a missing or bad value, memory short, a row of unknown type) print
// one message on standard output and end the program with exit status 1; a
// missing value is found before any target changes.
void parse_options(int* argc, char*** argv, const OptionSpec* table);

// Reads an optional '+' or '-' followed by one or more decimal digits and
// nothing else, at most 2147483647 in magnitude. Gives 1 and stores the
// number, or 0 for anything else (the stored value is then meaningless).
std::int32_t parse_integer(const char* text, std::int32_t* value);

}  // namespace quendril

// The -LOG file: a text file that only ever grows, one line per file
// converted plus the banner and mode lines of each run.
#pragma once

#include <cstdint>

#include "core/convert.h"

namespace quendril {

// Names the run's log file (the -LOG value, or null for none), once at
// start-up before any line is written and before any other thread starts.
// The name must live until the end of the run.
void log_use_file(const char* name);

// Appends `text` (it is never used as a format) to the run's log file,
// opening and closing it for this one call. Control bytes and
// backslashes are written escaped (\n, \t, \r, \ooo, \\), all but a
// newline that ends the text, so that a file name cannot break or forge a
// line. Does nothing at all, silently, without -LOG or when the file cannot
// be opened, is no regular file or is one of the run's files; write and close
// errors are ignored too, since the log must never stop a run.
void log_line(const char* text);

// log_line for the interruption handler (async-signal-safe): written only to
// the log that the last append checked, and silently dropped otherwise.
void log_line_now(const char* text);

// With a log file: the log is never written while it is one of the files
// named (`count` names, already completed), their output files in `mode` or
// their backup files, or a file the run opens or makes later.
void log_keep_apart(std::int32_t count, char** names, RunMode mode);

// 1 when `name` ends in ".gif", ".qnd" or ".bak", in any letter case: the
// name of a file the run works on, which a log must never be appended to.
std::int32_t log_name_is_data_file(const char* name);

}  // namespace quendril

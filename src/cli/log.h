// The -LOG file: a text file that only ever grows, one line per file
// converted plus the banner and mode lines of each run.
#pragma once

#include <cstdint>

// Appends `text` unchanged (it is never used as a format) to the file named
// by opt_log_file, opening and closing it for this one call. Does nothing at
// all, silently, without -LOG or when the file cannot be opened; write and
// close errors are ignored too, since the log must never stop a run.
void log_line(const char* text);

// 1 when `name` ends in ".gif", ".qnd" or ".bak", in any letter case: the
// name of a file the run works on, which a log must never be appended to.
std::int32_t log_name_is_data_file(const char* name);

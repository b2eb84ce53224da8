// The -LOG file: a text file that only ever grows, one line per file
// converted plus the banner and mode lines of each run.
#pragma once

// Appends `text` unchanged (it is never used as a format) to the file named
// by opt_log_file, opening and closing it for this one call. Does nothing at
// all, silently, without -LOG or when the file cannot be opened; write and
// close errors are ignored too, since the log must never stop a run.
void log_line(const char* text);

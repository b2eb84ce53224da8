/*
 * Passes a file's report straight to standard output, the log and the interruption handler,
 * buffering nothing itself.
 */
#include "cli/direct_report.h"

#include <cstdio>

#include "cli/interruption.h"
#include "cli/log.h"

namespace quendril {

namespace {

void console_direct(void*, const char* text) { std::fputs(text, stdout); }
void flush_direct(void*) { std::fflush(stdout); }
void log_direct(void*, const char* text) { log_line(text); }
void in_progress_direct(void*, std::int32_t open) { signals_note_file_in_progress(open); }

// Filled by position: console_direct and log_direct share a signature, so swapping them would
// still compile.
constexpr FileReport DIRECT{console_direct, flush_direct, log_direct, in_progress_direct, nullptr};

}  // namespace

// Static storage: callers must not free it.
const FileReport* file_report_direct() { return &DIRECT; }

}  // namespace quendril

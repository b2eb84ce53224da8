// Where one file's lines go: its console text, the points where the console
// is flushed, its log pieces, and whether its line is open (for the
// interruption line), in the order the driver makes them. The program's
// run of one file at a time writes them straight out (cli/direct_report.h);
// its run over many files holds a later file's lines until its turn
// (cli/batch.h); the library keeps the console's text for its caller.
#pragma once

#include <cstdint>

namespace quendril {

struct FileReport {
  void (*console)(void* opaque, const char* text);
  void (*flush)(void* opaque);
  void (*log)(void* opaque, const char* text);
  void (*in_progress)(void* opaque, std::int32_t open);
  void* opaque;
};

inline void file_report_console(const FileReport* lines, const char* text) { lines->console(lines->opaque, text); }
inline void file_report_flush(const FileReport* lines) { lines->flush(lines->opaque); }
inline void file_report_log(const FileReport* lines, const char* text) { lines->log(lines->opaque, text); }
inline void file_report_in_progress(const FileReport* lines, std::int32_t open) {
  lines->in_progress(lines->opaque, open);
}

}  // namespace quendril

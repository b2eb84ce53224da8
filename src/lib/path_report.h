// The console text of one file's conversion, kept in memory for the caller
// of quendril_convert_path: the driver writes its lines to a FileReport, and
// this one appends the console's to a growing block and lets the log's and
// the interruption's go (the library keeps no log and handles no signal).
#pragma once

#include <cstddef>

#include "files/file_report.h"

namespace quendril {

struct PathReport {
  char* text;        // from alloc_hook, null-terminated; null while empty
  std::size_t size;  // bytes of text, without the closing zero
  std::size_t room;  // of the block
};

// Empties the report, keeping its block for the next file.
void path_report_clear(PathReport* report);

// Gives back its block.
void path_report_release(PathReport* report);

// The text, "" while empty.
const char* path_report_text(const PathReport* report);

// The driver's lines for `report`, which must outlive the conversion. When
// memory is short the text stops where it stood.
FileReport path_report_lines(PathReport* report);

}  // namespace quendril

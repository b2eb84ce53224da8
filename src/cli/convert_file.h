// The per-file conversion driver.
#pragma once

#include <cstdint>

#include "cli/file_report.h"
#include "cli/safe_files.h"
#include "core/convert.h"

namespace quendril {

// Converts one file named on the command line (already completed with its
// default extension) according to the run mode of the option flags: backup
// and rename in the conversion modes, refusal to overwrite, the header
// decision, the walk, the stored copy, the report on the console and in the
// log, -R, and the clean-up, with the conversion itself made by the core on
// `converter` and the names and descriptors kept in `safe`, both the worker's
// own. Its console and log lines go to `lines`. Never ends the program; a
// failure is reported for this file alone. Gives 1 when the file counts as
// failed (the exit status is then 1), else 0.
std::int32_t convert_file(Converter* converter, SafeFile* safe, const FileReport* lines, const char* name);

}  // namespace quendril

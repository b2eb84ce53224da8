// The per-file conversion driver.
#pragma once

#include <cstdint>

#include "core/convert_state.h"

// Converts one file named on the command line (already completed with its
// default extension) according to the run mode of the option flags: backup
// and rename in the conversion modes, refusal to overwrite, the header
// decision, the walk, the stored copy, the report on the console and in the
// log, -R, and the clean-up, with the conversion itself made by the core on
// `state`, the run's conversion state. Never ends the program; a failure is
// reported for this file alone.
void convert_file(ConvertState* state, const char* name);

// Files whose conversion failed so far in this run; the exit status after the
// file loop is 1 when it is not 0.
extern std::int32_t convert_failures;

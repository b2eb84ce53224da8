// What a run is asked to do, as one value: the mode and -R that every file's
// conversion follows, and what only the program's start-up reads (the help
// pages, the log file). The command line fills it (cli/options.h); the
// library makes one for a single file.
#pragma once

#include <cstdint>

#include "core/convert.h"

namespace quendril {

// The entry holds the one value and hands it (or what it says, such as the
// mode) to everything below it.
struct RunOptions {
  bool help;
  bool remove;     // -R
  char* log_file;  // the -LOG file name, a copy owned by the run; null when absent
  // The mode options given, a bit each (mode_option_bit); none: compress to
  // the default version.
  std::uint32_t modes;
};

// The bit of `mode`'s option in RunOptions::modes. The bits stand in the
// order in which the first given counts: compression to each version that
// is not the default, decompression, conversion to each version.
std::uint32_t mode_option_bit(RunMode mode);

// True when more than one mode option is given, which start-up refuses.
// Giving the same mode twice (-d and -D) is no conflict.
bool run_modes_conflict(const RunOptions& options);

// The mode of the run. With conflicting options (refused before any file is
// touched) the first in the order of mode_option_bit counts.
RunMode run_mode(const RunOptions& options);

}  // namespace quendril

// A run over many files on several workers, which the user sees only in its
// time: each worker converts one file at a time on a conversion handle and a
// file-safety record of its own, while the console and the log get every
// file's lines in command-line order, byte for byte as one file after the
// other would give them. The file at the head of that order writes its
// lines as they happen; a later file's lines are held (cli/held_lines.h)
// and written whole when its turn comes. Workers never start a file more
// than a fixed window ahead of the head, so that what is held stays
// bounded, and a file never starts while an earlier file that shares a name
// with it (cli/name_keys.h) is unfinished. Within the window the largest
// inputs start first, one worker excepted, which keeps to the order.
//
// A file's output is published as soon as it is complete, its report held
// until its turn; an interruption (files/signals.h) then writes, after its
// line, the held lines of every file published meanwhile, so that whatever
// is on the disk is what the console and the log say.
#pragma once

#include <cstdint>

#include "cli/options.h"
#include "files/safe_files.h"
#include "core/convert.h"

namespace quendril {

// The workers for `files` files: QUENDRIL_THREADS when it is a whole number
// from 1 to BATCH_MOST_WORKERS; unset, empty or 0, the processors the
// process may run on. Never more than the files, nor more than the open-file
// limit has descriptors for. Another value is told in one line on standard
// error, and the default is used.
inline constexpr std::int32_t BATCH_MOST_WORKERS = 1024;
std::int32_t batch_worker_count(std::int32_t files);

// Converts the `count` files of `names` as `options` say on up to `workers`
// workers, the first of which runs on `converter` and `safe` (the run's
// own). Gives the number of files that failed.
std::int32_t batch_run(const RunOptions* options, std::int32_t count, char** names, std::int32_t workers,
                       Converter* converter, SafeFile* safe);

}  // namespace quendril

// The per-file conversion driver.
#pragma once

#include <cstdint>

#include "files/file_report.h"
#include "files/run_options.h"
#include "files/safe_files.h"
#include "core/convert.h"

namespace quendril {

// Converts one file named on the command line (already completed with its
// default extension) as `options` say (the run's mode and -R): backup
// and rename in the conversion modes, refusal to overwrite, the header
// decision, the walk, the stored copy, the report on the console and in the
// log, -R, and the clean-up, with the conversion itself made by the core on
// `converter` and the names and descriptors kept in `safe`, both the worker's
// own. Its console and log lines go to `lines`. Never ends the program; a
// failure is reported for this file alone. Gives 1 when the file counts as
// failed (the exit status is then 1), else 0.
//
// With `retry` (a run over many files): when the file fails for want of
// memory, descriptors or threads and `retry->allowed` is set (other
// conversions run at the same time), it is not reported but left as it was,
// with `retry->deferred` set, for the caller to convert again once fewer
// run. The lines its attempts made so far are out or held already; the next
// attempt, which makes them again first, passes over them.
struct FileRetry {
  std::int32_t allowed;
  std::int32_t deferred;
  std::int64_t console_made, log_made;
};

// With `call` (the library's conversion of one file): its cancel and deadline
// end the conversion as they end the library's other calls, its progress
// callback is told of the images beside the console's lines, and `status`,
// `message` and `output` say what became of the file.
struct FileCall {
  ConvertCancel* cancel;          // null: never ended early
  quendril_progress_fn progress;  // null: none
  void* progress_opaque;
  // Made by convert_file:
  quendril_status status;  // QUENDRIL_OK exactly when the file counts as done (gives 0)
  char message[MESSAGE_BUFFER_SIZE];  // the file's result line, as on the console after its tab
  char* output;            // the name the output took, from alloc_hook (the caller releases it); or null
};

std::int32_t convert_file(const RunOptions* options, Converter* converter, SafeFile* safe, const FileReport* lines,
                          const char* name, FileRetry* retry = nullptr, FileCall* call = nullptr);

}  // namespace quendril

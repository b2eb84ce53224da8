// quendril_convert_path's side of a context: the program's per-file driver
// (files/convert_file.h) run on the context's handle, with a file-safety
// record of the context's own and the file's console text kept for the
// caller. A context makes its PathCall at its first such call.
#pragma once

#include <cstddef>

#include "core/convert.h"
#include "quendril.h"

namespace quendril {

struct PathCall;

// What one file call is asked and what it is watched with.
struct PathRequest {
  const char* path;  // as the caller gave it, not yet completed
  RunMode mode;
  bool remove;       // -R
  Converter* converter;
  ConvertCancel* cancel;
  quendril_progress_fn progress;
  void* progress_opaque;
};

// Converts the file as the program does, making *call first when it is
// null. Gives the file's status; its line (without the newline, "" when the
// file is done) goes to `message` of `size` bytes. QUENDRIL_OUT_OF_MEMORY,
// with the library's own text, when the record or the names cannot be made.
quendril_status path_call_run(PathCall** call, const PathRequest& request, char* message, std::size_t size);

// Forgets the last file's report and output name (another call began).
void path_call_clear(PathCall* call);

// The console text of the last file ("" for none) and its output's name
// (null for none). A null call has neither.
const char* path_call_report(const PathCall* call);
const char* path_call_output(const PathCall* call);

// Gives back everything; null accepted.
void path_call_release(PathCall* call);

}  // namespace quendril

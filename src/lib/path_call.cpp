/*
 * Runs the per-file driver on one named file and keeps what may be asked for afterwards.
 * path_call_run makes the record at need, drops the last file's results, completes the name and
 * gives convert_file a FileReport that appends to the record's report. The driver leaves status,
 * message and output name in a FileCall. The report and output pointers hold until the next run,
 * clear or release.
 */
#include "lib/path_call.h"

#include <cstring>

#include "common/alloc_hook.h"
#include "files/convert_file.h"
#include "files/file_naming.h"
#include "files/run_options.h"
#include "files/safe_files.h"
#include "lib/path_report.h"

namespace quendril {

struct PathCall {
  SafeFile* safe;
  PathReport report;
  char* output;  // from alloc_hook; null: no output named
};

namespace {

PathCall* path_call_create() {
  auto* call = static_cast<PathCall*>(alloc_hook(sizeof(PathCall)));
  if (call == nullptr) return nullptr;
  *call = PathCall{safe_file_create(nullptr), PathReport{}, nullptr};
  // The report has no block yet, so the struct is all there is to give back.
  if (call->safe == nullptr) {
    release_hook(call);
    return nullptr;
  }
  return call;
}

quendril_status short_of_memory(char* message, std::size_t size) {
  message_copy(message, size, "unable to allocate enough memory");
  return QUENDRIL_OUT_OF_MEMORY;
}

// The program's line for the file: without its newline, and "" for a file
// done.
quendril_status told(const FileCall& file, char* message, std::size_t size) {
  if (file.status == QUENDRIL_OK) {
    message[0] = '\0';
    return QUENDRIL_OK;
  }
  message_copy(message, size, file.message);
  // Only one newline goes: "x\n" becomes "x", and an empty text is left alone.
  const std::size_t length = std::strlen(message);
  if (length > 0 && message[length - 1] == '\n') message[length - 1] = '\0';
  return file.status;
}

}  // namespace

quendril_status path_call_run(PathCall** made, const PathRequest& request, char* message, std::size_t size) {
  // A failed creation leaves *made null, so the next call tries again.
  if (*made == nullptr) *made = path_call_create();
  PathCall* call = *made;
  if (call == nullptr) return short_of_memory(message, size);
  // Comes before the name is completed, so that a call ending there for want of memory shows
  // nothing of an earlier file.
  path_call_clear(call);
  char* name = completed_name(request.path, request.mode);
  if (name == nullptr) return short_of_memory(message, size);
  const RunOptions options{false, request.remove, nullptr, mode_option_bit(request.mode)};
  const FileReport lines = path_report_lines(&call->report);
  FileCall file{request.cancel, request.progress, request.progress_opaque, QUENDRIL_OK, {}, nullptr};
  convert_file(&options, request.converter, call->safe, &lines, name, nullptr, &file);
  release_hook(name);
  // From here the record owns the output name, until path_call_clear or path_call_release gives it
  // back.
  call->output = file.output;
  return told(file, message, size);
}

void path_call_clear(PathCall* call) {
  if (call == nullptr) return;
  path_report_clear(&call->report);
  release_hook(call->output);
  call->output = nullptr;
}

const char* path_call_report(const PathCall* call) { return call != nullptr ? path_report_text(&call->report) : ""; }

const char* path_call_output(const PathCall* call) { return call != nullptr ? call->output : nullptr; }

void path_call_release(PathCall* call) {
  if (call == nullptr) return;
  safe_file_destroy(call->safe);
  path_report_release(&call->report);
  release_hook(call->output);
  release_hook(call);
}

}  // namespace quendril

// The WebAssembly module's form of lib/path_call.h: it has no files of its
// own to convert (its callers hand it buffers), so the file call refuses
// and a context never makes a PathCall.
#include "lib/path_call.h"

#include "core/convert.h"

namespace quendril {

quendril_status path_call_run(PathCall**, const PathRequest&, char* message, std::size_t size) {
  message_copy(message, size, "no files in this build");
  return QUENDRIL_BAD_ARGUMENT;
}

void path_call_clear(PathCall*) {}

const char* path_call_report(const PathCall*) { return ""; }

const char* path_call_output(const PathCall*) { return nullptr; }

void path_call_release(PathCall*) {}

}  // namespace quendril

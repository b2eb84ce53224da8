// One whole conversion by the core in-process, as the program's driver and
// the library have it made: the input from memory, the outputs into blocks
// that grow, and what the conversion gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/alloc_hook.h"
#include "core/convert.h"
#include "stream/file_stream.h"

namespace quendril {}
using namespace quendril;

// The core's handle of the coding records, made once for a test's
// conversions.
using CoreHandle = ConvertState;
inline CoreHandle* core_handle_create() { return convert_state_create(); }
inline void core_handle_release(CoreHandle* handle) { convert_state_release(handle); }

struct CoreOutcome {
  bool done = false;
  quendril_status status = QUENDRIL_OK;
  std::string message;  // without the newline that ends it on the console
  std::vector<std::uint8_t> output;
  std::int32_t images = 0;
  bool stored = false;
};

inline FileStream* core_start_output(void*) { return stream_on_growing_memory(std::int64_t{1} << 30); }
inline void core_drop_output(void*, FileStream* output) { stream_close(output); }

inline CoreOutcome core_convert(CoreHandle* state, const std::vector<std::uint8_t>& input, RunMode mode) {
  CoreOutcome outcome;
  FileStream* in = stream_on_memory(input.data(), static_cast<std::int64_t>(input.size()));
  if (in == nullptr) return CoreOutcome{false, QUENDRIL_OUT_OF_MEMORY, "no input stream", {}, 0, false};
  const ConvertSink sink{core_start_output, core_drop_output, nullptr, nullptr, QUENDRIL_OUT_OF_MEMORY, 0};
  convert_state_start(state, in, static_cast<std::int64_t>(input.size()));
  outcome.done = convert_run(state, mode, &sink, 0) == CONVERT_DONE;
  outcome.status = state->status;
  outcome.message = state->message_buffer;
  if (!outcome.message.empty() && outcome.message.back() == '\n') outcome.message.pop_back();
  outcome.images = state->image_count;
  outcome.stored = state->stored != 0;
  FileStream* out = state->output;
  state->output = nullptr;
  if (out != nullptr) {
    std::int64_t size = 0;
    std::uint8_t* block = outcome.done ? stream_take_memory(out, &size) : nullptr;
    if (block != nullptr) outcome.output.assign(block, block + size);
    release_hook(block);
    stream_close(out);
  }
  stream_close(in);
  return outcome;
}

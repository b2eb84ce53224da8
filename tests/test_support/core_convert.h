// One whole conversion by the core in-process, as the program's driver and
// the library have it made: the input from memory, the outputs into blocks
// that grow, and what the conversion gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/alloc_hook.h"
#include "core/convert.h"
#include "stream/byte_stream.h"
#include "test_support/run_modes.h"

namespace quendril {}
using namespace quendril;

// The core's handle of the coding records, made once for a test's
// conversions.
using CoreHandle = Converter;
inline CoreHandle* core_handle_create() { return converter_create(); }
inline void core_handle_release(CoreHandle* handle) { converter_release(handle); }

struct CoreOutcome {
  bool done = false;
  quendril_status status = QUENDRIL_OK;
  std::string message;
  std::vector<std::uint8_t> output;
  std::int32_t images = 0;
  bool stored = false;
};

inline ByteStream* core_start_output(void*) { return stream_on_growing_memory(std::int64_t{1} << 30); }
inline void core_drop_output(void*, ByteStream* output) { stream_close(output); }

inline CoreOutcome core_convert(CoreHandle* handle, const std::vector<std::uint8_t>& input, RunMode mode) {
  CoreOutcome outcome;
  ByteStream* in = stream_on_memory(input.data(), static_cast<std::int64_t>(input.size()));
  if (in == nullptr) return CoreOutcome{false, QUENDRIL_OUT_OF_MEMORY, "no input stream", {}, 0, false};
  const ConvertSink sink{core_start_output, core_drop_output, nullptr, nullptr, QUENDRIL_OUT_OF_MEMORY, false};
  const ConvertRequest request{mode, in, static_cast<std::int64_t>(input.size()), &sink, nullptr, nullptr, nullptr, false};
  ConvertResult made{};
  outcome.done = convert_run(handle, request, &made) == ConvertOutcome::done;
  outcome.status = made.status;
  outcome.message = made.message;
  outcome.images = made.image_count;
  outcome.stored = made.stored;
  if (made.output != nullptr) {
    std::int64_t size = 0;
    std::uint8_t* block = outcome.done ? stream_take_memory(made.output, &size) : nullptr;
    if (block != nullptr) outcome.output.assign(block, block + size);
    release_hook(block);
    stream_close(made.output);
  }
  stream_close(in);
  return outcome;
}

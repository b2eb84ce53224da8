#include "core/convert_state.h"

#include <atomic>
#include <cstdarg>
#include <new>

#include "common/alloc_hook.h"
#include "core/lzw_helper.h"
#include "lzw/lzw_state.h"
#include "model/model_v11.h"
#include "model/model_v20.h"
#include "model/successor_block.h"
#include "system/clock.h"

namespace quendril {

ConvertState* convert_state_create() {
  auto* state = static_cast<ConvertState*>(alloc_hook(sizeof(ConvertState)));
  if (state == nullptr) return nullptr;
  state->codecs.lzw_state = static_cast<LzwState*>(alloc_hook(sizeof(LzwState)));
  state->codecs.model_v11 = model11_create();
  state->codecs.model_v20 = model20_create();
  state->codecs.lzw_helper = nullptr;
  state->codecs.lzw_threads = 0;
  state->codecs.lzw_thread_min_pixels = 0;
#if QUENDRIL_LZW_THREAD
  state->codecs.lzw_helper = static_cast<LzwHelper*>(alloc_hook(sizeof(LzwHelper)));
  if (state->codecs.lzw_helper != nullptr) lzw_helper_init(state->codecs.lzw_helper, state->codecs.lzw_state);
  state->codecs.lzw_threads = QUENDRIL_LZW_THREAD_USE;
  state->codecs.lzw_thread_min_pixels = QUENDRIL_LZW_THREAD_MIN_PIXELS;
  const bool helper_made = state->codecs.lzw_helper != nullptr;
#else
  const bool helper_made = true;
#endif
  if (state->codecs.lzw_state == nullptr || state->codecs.model_v11 == nullptr || state->codecs.model_v20 == nullptr || !helper_made) {
    convert_state_release(state);
    return nullptr;
  }
  state->progress = nullptr;
  state->progress_opaque = nullptr;
  state->idle_answer = 0;
  state->idle_asked_at = 0;
  new (&state->cancel_requested) std::atomic<std::int32_t>(0);
  state->deadline_ns = 0;
  convert_state_start(state, nullptr, -1);
  return state;
}

void convert_state_release(ConvertState* state) {
  if (state == nullptr) return;
  if (state->codecs.lzw_helper != nullptr) lzw_helper_destroy(state->codecs.lzw_helper);
  release_hook(state->codecs.lzw_helper);
  release_hook(state->codecs.lzw_state);
  model_release_with_successors(state->codecs.model_v11);
  model_release_with_successors(state->codecs.model_v20);
  release_hook(state);
}

void convert_state_start(ConvertState* state, FileStream* input, std::int64_t input_size) {
  state->input = input;
  state->output = nullptr;
  state->input_size = input_size;
  state->input_coder = CODER_GIF;
  state->output_coder = CODER_GIF;
  state->route = ConvertRoute{};
  state->route_check_on = 0;
  state->route_check_hash = ROUTE_CHECK_START;
  state->stored = 0;
  state->image_count = 0;
  state->moved_hash = ROUTE_CHECK_START;
  state->status = QUENDRIL_OK;
  state->message_buffer[0] = '\0';
  state->error_number = 0;
}

void convert_state_start_walk(ConvertState* walk, const ConvertState* conversion, FileStream* input) {
  walk->codecs = conversion->codecs;
  walk->progress = nullptr;
  walk->progress_opaque = nullptr;
  walk->idle_answer = conversion->idle_answer;
  walk->idle_asked_at = conversion->idle_asked_at;
  // A check's walk is short beside its conversion: it ends at once when the
  // conversion was asked to end before it, and is not asked on its own.
  walk->cancel_requested.store(convert_cancelled(const_cast<ConvertState*>(conversion)) ? 1 : 0,
                               std::memory_order_relaxed);
  walk->deadline_ns = conversion->deadline_ns;
  convert_state_start(walk, input, -1);
}

std::int32_t convert_fail(ConvertState* state, quendril_status status, const char* format, ...) {
  state->status = status;
  std::va_list args;
  va_start(args, format);
  message_vformat(state->message_buffer, format, args);
  va_end(args);
  return -1;
}

quendril_status convert_reading_status(const ConvertState* state) {
  const std::int32_t why = state->input != nullptr ? state->input->failed : std::int32_t{STREAM_OK};
  return why == STREAM_IO_ERROR ? QUENDRIL_READ_FAILED : why == STREAM_OVER_LIMIT ? QUENDRIL_INPUT_LIMIT : QUENDRIL_DAMAGED;
}

std::int32_t convert_fail_reading(ConvertState* state, const char* message) {
  const quendril_status status = convert_reading_status(state);
  if (status == QUENDRIL_READ_FAILED) state->error_number = state->input->error_number;
  return convert_fail(state, status, "%s", message);
}

std::int32_t convert_fail_writing(ConvertState* state, const char* message) {
  const std::int32_t why = state->output != nullptr ? state->output->failed : std::int32_t{STREAM_OK};
  const quendril_status status = why == STREAM_OUT_OF_MEMORY ? QUENDRIL_OUT_OF_MEMORY
                                 : why == STREAM_OVER_LIMIT  ? QUENDRIL_OUTPUT_LIMIT
                                 : why == STREAM_IO_ERROR    ? QUENDRIL_WRITE_FAILED
                                                             : QUENDRIL_DAMAGED;
  if (status == QUENDRIL_WRITE_FAILED) state->error_number = state->output->error_number;
  return convert_fail(state, status, "%s", message);
}

void convert_cancel(ConvertState* state) {
  state->cancel_requested.store(1, std::memory_order_relaxed);
}

void convert_cancel_clear(ConvertState* state) {
  state->cancel_requested.store(0, std::memory_order_relaxed);
}

bool convert_cancelled(ConvertState* state) {
  if (state->cancel_requested.load(std::memory_order_relaxed) != 0) return true;
  // The monotonic clock is read in user space (the vDSO): a row's cost.
  return state->deadline_ns != 0 && system_monotonic_ns() >= state->deadline_ns;
}

void convert_set_lzw_threads(ConvertState* state, std::int32_t use) {
  if (state->codecs.lzw_helper == nullptr) return;
  state->codecs.lzw_threads = use;
  if (use == LZW_THREAD_NEVER) lzw_helper_stop(state->codecs.lzw_helper);
}

}  // namespace quendril

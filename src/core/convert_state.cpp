/*
 * Makes and gives back the handle with its coding records, and prepares, fails and cancels the
 * states that work on it. A state copies the handle's pointers and settings when it starts, so a
 * conversion and its check walk share the same records and must not code at the same time.
 * Failures go through one function that fills status and text and gives -1; the reading and
 * writing variants first turn the stream's own failure into a status. Cancelling is a flag plus an
 * optional deadline, looked at through one test.
 */
#include "core/convert_state.h"

#include <cstdarg>

#include "common/alloc_hook.h"
#include "core/convert.h"
#include "core/lzw_helper.h"
#include "lzw/lzw_state.h"
#include "system/clock.h"

namespace quendril {

Converter* converter_create() {
  auto* converter = static_cast<Converter*>(alloc_hook(sizeof(Converter)));
  if (converter == nullptr) return nullptr;
  ConvertCodecs& codecs = converter->codecs;
  codecs.lzw_state = static_cast<LzwState*>(alloc_hook(sizeof(LzwState)));
  bool models_made = true;
  const FormatVersions versions = format_versions();
  // A null model does not end the loop: every entry gets a value, because converter_release later
  // walks the same versions and hands each entry back.
  for (std::int32_t i = 0; i < versions.count; ++i) {
    codecs.models[i] = versions.rows[i].ops->create();
    models_made = models_made && codecs.models[i] != nullptr;
  }
  codecs.lzw_helper = nullptr;
  codecs.lzw_threads = LZW_THREAD_NEVER;
  codecs.lzw_thread_min_pixels = 0;
#if QUENDRIL_LZW_THREAD
  codecs.lzw_helper = static_cast<LzwHelper*>(alloc_hook(sizeof(LzwHelper)));
  if (codecs.lzw_helper != nullptr) lzw_helper_init(codecs.lzw_helper, codecs.lzw_state);
  codecs.lzw_threads = QUENDRIL_LZW_THREAD_USE;
  codecs.lzw_thread_min_pixels = QUENDRIL_LZW_THREAD_MIN_PIXELS;
  const bool helper_made = codecs.lzw_helper != nullptr;
#else
  const bool helper_made = true;
#endif
  converter->idle_answer = false;
  converter->idle_asked_at = 0;
  // Tested only once all fields are set, so converter_release can take down a partly made handle.
  if (codecs.lzw_state == nullptr || !models_made || !helper_made) {
    converter_release(converter);
    return nullptr;
  }
  return converter;
}

void converter_release(Converter* converter) {
  if (converter == nullptr) return;
  ConvertCodecs& codecs = converter->codecs;
  // The helper was given the LZW state at its init, so it is ended before that memory is released.
  if (codecs.lzw_helper != nullptr) lzw_helper_destroy(codecs.lzw_helper);
  release_hook(codecs.lzw_helper);
  release_hook(codecs.lzw_state);
  const FormatVersions versions = format_versions();
  for (std::int32_t i = 0; i < versions.count; ++i) versions.rows[i].ops->release(codecs.models[i]);
  release_hook(converter);
}

void converter_set_lzw_threads(Converter* converter, LzwThreadUse use) {
  // Without a helper the setting stays at LZW_THREAD_NEVER, as converter_create left it.
  if (converter->codecs.lzw_helper == nullptr) return;
  converter->codecs.lzw_threads = use;
  if (use == LZW_THREAD_NEVER) lzw_helper_stop(converter->codecs.lzw_helper);
}

void convert_state_start(ConvertState* state, Converter* handle, ByteStream* input, std::int64_t input_size) {
  // A copy: a later converter_set_lzw_threads changes the handle's setting, not the one in a state
  // already started.
  state->codecs = handle->codecs;
  state->handle = handle;
  state->input = input;
  state->output = nullptr;
  state->input_size = input_size;
  state->input_coder = CODER_GIF;
  state->output_coder = CODER_GIF;
  state->route = ConvertRoute{};
  state->cancel = nullptr;
  state->progress = nullptr;
  state->progress_opaque = nullptr;
  state->stored = false;
  state->image_count = 0;
  state->moved_hash = ROUTE_CHECK_START;
  state->status = QUENDRIL_OK;
  state->message_buffer[0] = '\0';
  state->error_number = 0;
}

void convert_state_start_walk(ConvertState* walk, const ConvertState* conversion, ByteStream* input,
                              ConvertCancel* cancelled) {
  convert_state_start(walk, conversion->handle, input, -1);
  // A snapshot, taken after the start above has set the walk's cancel to null. A passed deadline
  // counts as a request too; a request made later on the conversion's own record does not reach
  // the walk. `cancelled` must outlive the walk, which keeps its address.
  cancelled->requested.store(convert_cancelled(conversion), std::memory_order_relaxed);
  cancelled->deadline_ns = conversion->cancel != nullptr ? conversion->cancel->deadline_ns : 0;
  walk->cancel = cancelled;
}

std::int32_t convert_fail(ConvertState* state, quendril_status status, const char* format, ...) {
  // Each call replaces the status and text, so the caller returns the -1 at once to keep the first
  // failure.
  state->status = status;
  std::va_list args;
  va_start(args, format);
  message_vformat(state->message_buffer, format, args);
  va_end(args);
  return -1;
}

quendril_status convert_reading_status(const ConvertState* state) {
  const StreamFailure why = state->input != nullptr ? state->input->failed : STREAM_OK;
  // A null input counts as STREAM_OK and so gives QUENDRIL_DAMAGED; QUENDRIL_READ_FAILED therefore
  // implies a stream whose error_number can be read.
  return why == STREAM_IO_ERROR ? QUENDRIL_READ_FAILED : why == STREAM_OVER_LIMIT ? QUENDRIL_INPUT_LIMIT : QUENDRIL_DAMAGED;
}

std::int32_t convert_fail_reading(ConvertState* state, const char* message) {
  const quendril_status status = convert_reading_status(state);
  if (status == QUENDRIL_READ_FAILED) state->error_number = state->input->error_number;
  // Passed through "%s" so that a percent sign in the message stays plain text.
  return convert_fail(state, status, "%s", message);
}

std::int32_t convert_fail_writing(ConvertState* state, const char* message) {
  const StreamFailure why = state->output != nullptr ? state->output->failed : STREAM_OK;
  const quendril_status status = why == STREAM_OUT_OF_MEMORY ? QUENDRIL_OUT_OF_MEMORY
                                 : why == STREAM_OVER_LIMIT  ? QUENDRIL_OUTPUT_LIMIT
                                 : why == STREAM_IO_ERROR    ? QUENDRIL_WRITE_FAILED
                                                             : QUENDRIL_DAMAGED;
  if (status == QUENDRIL_WRITE_FAILED) state->error_number = state->output->error_number;
  return convert_fail(state, status, "%s", message);
}

// Relaxed order is enough, as the flag publishes no other data.
void convert_cancel(ConvertCancel* cancel) { cancel->requested.store(true, std::memory_order_relaxed); }

void convert_cancel_clear(ConvertCancel* cancel) { cancel->requested.store(false, std::memory_order_relaxed); }

bool convert_cancel_requested(const ConvertCancel* cancel) {
  if (cancel->requested.load(std::memory_order_relaxed)) return true;
  // The monotonic clock is read in user space (the vDSO): a row's cost.
  return cancel->deadline_ns != 0 && system_monotonic_ns() >= cancel->deadline_ns;
}

bool convert_cancelled(const ConvertState* state) {
  return state->cancel != nullptr && convert_cancel_requested(state->cancel);
}

}  // namespace quendril

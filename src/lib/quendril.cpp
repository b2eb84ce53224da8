// The library's interface (quendril.h) on the conversion core: the core's
// one conversion, as the program's per-file driver runs it, between memory
// buffers or file descriptors instead of named files; and for a named file,
// the program's per-file driver itself.
#include "quendril.h"

#include <cstring>
#include <new>

#include "common/alloc_hook.h"
#include "core/convert.h"
#include "lib/call_message.h"
#include "lib/path_call.h"
#include "lib/result_block.h"
#include "stream/byte_stream.h"
#include "system/clock.h"
#include "system/thread_sleep.h"

namespace quendril {}
using namespace quendril;

struct quendril_ctx {
  Converter* converter;
  ConvertCancel cancel;               // quendril_cancel's request and the call's deadline
  ConvertResult made;                 // of the conversion at hand
  std::int64_t output_limit;          // 0: none
  std::int64_t input_limit;           // 0: none
  std::int64_t deadline_after_ns;     // of each call's start; 0: none
  quendril_progress_fn progress;      // quendril_set_progress's, or null
  void* progress_opaque;
  // A cancel belongs to the call running: it is made, and a call starts and
  // ends, under this lock, so that a cancel never outlives its call.
  ThreadSleep call_lock;
  bool call_running;
  // The last call's input: how many bytes its file took, and those it read
  // past the file's end from a source that cannot be positioned back.
  std::int64_t input_used;
  std::int32_t unused_size;
  std::uint8_t unused[STREAM_BUFFER_SIZE];
  CallFacts facts;                    // of the call at hand, for its message
  char message[MESSAGE_BUFFER_SIZE];  // the conversion's message, or the library's
  PathCall* path_call;                // quendril_convert_path's, made at its first call; or null
};

namespace {

// The largest input a descriptor compression reads into memory without an
// input limit.
constexpr std::int64_t LARGEST_INPUT = std::int64_t{1} << 40;

// The most bytes a call's output may take.
std::int64_t output_bound(const quendril_ctx* ctx) { return ctx->output_limit > 0 ? ctx->output_limit : INT64_MAX; }

// Whether an input held in memory passes the input limit.
bool over_input_limit(const quendril_ctx* ctx, std::size_t size) {
  return ctx->input_limit > 0 && size > static_cast<std::size_t>(ctx->input_limit);
}

bool format_known(quendril_format format) { return version_of_format(format) != nullptr; }

// The modes of a format that format_known accepts (a caller of these checks
// it first); an unknown one stands for the default, never converted.
const FormatVersion& version_or_default(quendril_format format) {
  const FormatVersion* version = version_of_format(format);
  return version != nullptr ? *version : default_version();
}

RunMode compress_mode(quendril_format format) { return compress_to(version_or_default(format)); }

RunMode convert_mode(quendril_format format) { return convert_to(version_or_default(format)); }

void clear_buffer(quendril_buffer* out) {
  if (out == nullptr) return;
  out->data = nullptr;
  out->size = 0;
}

// The call's result, with the message as the caller reads it: the
// conversion's text, or the library's own text for a status of its own.
quendril_status finish(quendril_ctx* ctx, quendril_status status, const char* text) {
  if (call_message_is_own(status)) {
    ctx->facts.input_limit = ctx->input_limit;
    ctx->facts.output_limit = ctx->output_limit;
    call_message_format(ctx->message, sizeof ctx->message, status, ctx->facts);
    return status;
  }
  message_copy(ctx->message, sizeof ctx->message, text);
  return status;
}

quendril_status finish_with_result(quendril_ctx* ctx) {
  ctx->facts.error_number = ctx->made.error_number;
  return finish(ctx, ctx->made.status, ctx->made.status == QUENDRIL_OK ? "" : ctx->made.message);
}

quendril_status out_of_memory(quendril_ctx* ctx) {
  return finish(ctx, QUENDRIL_OUT_OF_MEMORY, "unable to allocate enough memory");
}

// The conversion's outputs, for the core's sink, within the output limit:
// the caller's descriptor, the caller's buffer, or growing blocks in memory.
// A descriptor written to cannot be started again, so its sink starts once.
struct LibrarySink {
  std::int64_t limit;
  int descriptor;        // >= 0: the caller's descriptor
  bool caller_memory;    // else, when set: the caller's buffer
  std::uint8_t* block;   // the caller's buffer and its room
  std::int64_t room;
  StreamCall write_call = nullptr;  // else, when set: the caller's write callback
  void* write_opaque = nullptr;
};

// Whether the sink's output, once written to, cannot be started again.
bool starts_once(const LibrarySink& sink) { return sink.descriptor >= 0 || sink.write_call != nullptr; }

ByteStream* start_output(void* opaque) {
  const auto* sink = static_cast<const LibrarySink*>(opaque);
  if (sink->write_call != nullptr) return stream_on_call(sink->write_call, sink->write_opaque, 1, sink->limit);
  if (sink->descriptor >= 0) return stream_on_descriptor(sink->descriptor, 1, sink->limit);
  if (sink->caller_memory) return stream_on_caller_memory(sink->block, sink->room, sink->limit);
  return stream_on_growing_memory(sink->limit);
}

void drop_output(void*, ByteStream* output) { stream_close(output); }

LibrarySink memory_sink(std::int64_t limit) { return {limit, -1, false, nullptr, 0}; }

// The request of a conversion of `input` on the context.
ConvertRequest request_for(quendril_ctx* ctx, RunMode mode, ByteStream* input, std::int64_t input_size) {
  return ConvertRequest{mode, input, input_size, nullptr, ctx->progress, ctx->progress_opaque, &ctx->cancel, false};
}

// Runs the conversion of the request's input into the sink: done with the
// output in the context's result; failed with its status set and no output
// left; or, for a GIF to compress into a descriptor, nothing written yet.
ConvertOutcome run_conversion(quendril_ctx* ctx, ConvertRequest request, LibrarySink* outputs) {
  const ConvertSink sink{start_output, drop_output, outputs, nullptr, QUENDRIL_OUT_OF_MEMORY, starts_once(*outputs)};
  request.sink = &sink;
  const ConvertOutcome run = convert_run(ctx->converter, request, &ctx->made);
  if (run == ConvertOutcome::done) return run;
  if (ctx->made.output != nullptr) stream_close(ctx->made.output);
  ctx->made.output = nullptr;
  return run;
}

// A conversion of a buffer in memory into an output of the sink. Gives the
// output, or null with the result's status set.
ByteStream* convert_from_memory(quendril_ctx* ctx, const void* data, std::size_t size, RunMode mode,
                                LibrarySink sink) {
  ByteStream* input = stream_on_memory(static_cast<const std::uint8_t*>(data), static_cast<std::int64_t>(size));
  if (input == nullptr) {
    ctx->made.status = QUENDRIL_OUT_OF_MEMORY;
    ctx->made.error_number = 0;
    return nullptr;
  }
  const ConvertOutcome run = run_conversion(ctx, request_for(ctx, mode, input, static_cast<std::int64_t>(size)), &sink);
  ctx->input_used = stream_tell(input);
  stream_close(input);
  return run == ConvertOutcome::done ? ctx->made.output : nullptr;
}

// A conversion of a buffer in memory into a new buffer; with `trim`, one of
// the result's size.
quendril_status convert_memory(quendril_ctx* ctx, const void* data, std::size_t size, RunMode mode,
                               quendril_buffer* out, bool trim) {
  ByteStream* output = convert_from_memory(ctx, data, size, mode, memory_sink(output_bound(ctx)));
  if (output == nullptr) return finish_with_result(ctx);
  std::int64_t length = 0;
  stream_flush(output);
  const std::int64_t capacity = output->memory_capacity;
  std::uint8_t* block = stream_take_memory(output, &length);
  if (trim) block = result_block_trim(block, length, capacity);
  const StreamFailure failure = output->failed;
  stream_close(output);
  if (block == nullptr) {
    const quendril_status status = failure == STREAM_OVER_LIMIT ? QUENDRIL_OUTPUT_LIMIT : QUENDRIL_OUT_OF_MEMORY;
    return finish(ctx, status, "unable to write output file");
  }
  out->data = block;
  out->size = static_cast<std::size_t>(length);
  return finish(ctx, QUENDRIL_OK, "");
}

// Reads the whole of the request's input, whose header the conversion has
// read, into a block of its own, within the input limit.
quendril_status read_whole_input(quendril_ctx* ctx, const ConvertRequest& request, quendril_buffer* whole) {
  ByteStream* copy = stream_on_growing_memory(ctx->input_limit > 0 ? ctx->input_limit : LARGEST_INPUT);
  quendril_status status = QUENDRIL_OUT_OF_MEMORY;
  if (copy != nullptr) status = convert_copy_whole_input(request, ctx->made, copy);
  if (status == QUENDRIL_READ_FAILED) ctx->facts.error_number = request.input->error_number;
  std::int64_t length = 0;
  if (status == QUENDRIL_OK) {
    whole->data = stream_take_memory(copy, &length);
    if (whole->data == nullptr && length == 0 && copy->failed != STREAM_OK) status = QUENDRIL_OUT_OF_MEMORY;
  }
  whole->size = static_cast<std::size_t>(length);
  if (copy != nullptr) stream_close(copy);
  if (status != QUENDRIL_OK) return finish(ctx, status, "");
  return QUENDRIL_OK;
}

// Closes an output on a descriptor once what it still buffers is written,
// and tells why that failed, if it did: the failure that the last flush
// met, the output limit among them, counts.
quendril_status close_descriptor_output(quendril_ctx* ctx, ByteStream* output, bool written) {
  stream_flush(output);
  const StreamFailure failure = output->failed;
  ctx->facts.error_number = output->error_number;
  if (stream_close(output) == 0 && written) return finish(ctx, QUENDRIL_OK, "");
  const quendril_status status = failure == STREAM_OVER_LIMIT ? QUENDRIL_OUTPUT_LIMIT : QUENDRIL_WRITE_FAILED;
  return finish(ctx, status, "unable to write output file");
}

// Writes a whole buffer to the sink's descriptor or callback, within the
// output limit.
quendril_status write_whole(quendril_ctx* ctx, LibrarySink sink, const quendril_buffer& data) {
  ByteStream* output = start_output(&sink);
  if (output == nullptr) return out_of_memory(ctx);
  // A block count is 32 bits wide.
  constexpr std::size_t LARGEST_PIECE = std::size_t{1} << 30;
  bool written = true;
  for (std::size_t at = 0; at < data.size && written;) {
    const std::size_t piece = data.size - at < LARGEST_PIECE ? data.size - at : LARGEST_PIECE;
    written = stream_write_block(data.data + at, static_cast<std::uint32_t>(piece), output) == piece;
    at += piece;
  }
  return close_descriptor_output(ctx, output, written);
}

// A conversion of a whole input held in memory, written to the sink; the
// input's stream was read to its end.
quendril_status convert_whole(quendril_ctx* ctx, quendril_buffer* whole, RunMode mode, const LibrarySink& sink) {
  quendril_buffer result{nullptr, 0};
  quendril_status status = convert_memory(ctx, whole->data, whole->size, mode, &result, false);
  ctx->input_used = static_cast<std::int64_t>(whole->size);
  quendril_buffer_free(whole);
  if (status != QUENDRIL_OK) return status;
  status = write_whole(ctx, sink, result);
  quendril_buffer_free(&result);
  return status;
}

// Keeps what the input read past its file's end where its source cannot
// take it back (a pipe, a socket, a callback), for quendril_unused_input.
void keep_unused(quendril_ctx* ctx, ByteStream* input) {
  ctx->input_used = stream_tell(input);
  if (stream_give_back_unread(input) == 0) return;
  const std::uint8_t* bytes = nullptr;
  ctx->unused_size = stream_unread(input, &bytes);
  if (ctx->unused_size > 0) std::memcpy(ctx->unused, bytes, static_cast<std::size_t>(ctx->unused_size));
}

// A conversion between streams (descriptors or callbacks), streamed once the
// header has been read. A GIF to compress, and a stored copy given to a
// conversion, which is one too, may give a stored copy of itself; so they
// are read whole first: neither a pipe nor an output already written can be
// started again.
quendril_status convert_streams(quendril_ctx* ctx, ByteStream* input, LibrarySink sink, RunMode mode) {
  if (input == nullptr) return out_of_memory(ctx);
  const ConvertRequest request = request_for(ctx, mode, input, -1);
  const ConvertOutcome run = run_conversion(ctx, request, &sink);
  if (run == ConvertOutcome::whole_input_first) {
    quendril_buffer whole{nullptr, 0};
    quendril_status status = read_whole_input(ctx, request, &whole);
    stream_close(input);
    if (status == QUENDRIL_OK) status = convert_whole(ctx, &whole, mode, sink);
    return status;
  }
  if (run == ConvertOutcome::done) keep_unused(ctx, input);
  stream_close(input);
  if (run == ConvertOutcome::failed) return finish_with_result(ctx);
  return close_descriptor_output(ctx, ctx->made.output, true);
}

quendril_status convert_descriptors(quendril_ctx* ctx, int input_fd, int output_fd, RunMode mode) {
  return convert_streams(ctx, stream_on_descriptor(input_fd, 0, ctx->input_limit),
                         LibrarySink{output_bound(ctx), output_fd, false, nullptr, 0}, mode);
}

// The callbacks of the stream calls, as the streams call them.
struct CallbackPair {
  quendril_read_fn read;
  void* read_opaque;
  quendril_write_fn write;
  void* write_opaque;
};

std::int64_t call_read(void* opaque, void* data, std::int64_t size) {
  const auto* pair = static_cast<const CallbackPair*>(opaque);
  return pair->read(pair->read_opaque, data, static_cast<std::size_t>(size));
}

std::int64_t call_write(void* opaque, void* data, std::int64_t size) {
  const auto* pair = static_cast<const CallbackPair*>(opaque);
  return pair->write(pair->write_opaque, data, static_cast<std::size_t>(size)) == 0 ? 0 : -1;
}

quendril_status convert_callbacks(quendril_ctx* ctx, CallbackPair* pair, RunMode mode) {
  LibrarySink sink{output_bound(ctx), -1, false, nullptr, 0, call_write, pair};
  return convert_streams(ctx, stream_on_call(call_read, pair, 0, ctx->input_limit), sink, mode);
}


// A call given no context makes one of its own for the call.
struct CallContext {
  quendril_ctx* ctx;
  bool own;
};

CallContext context_for(quendril_ctx* given) {
  if (given != nullptr) return {given, false};
  return {quendril_create(), true};
}

void end_call(const CallContext& call) {
  if (call.own) quendril_free(call.ctx);
}

// A call's start and end on its context: from the start a cancel reaches
// it, and none made before does; at the end the request is withdrawn, so
// none made after reaches the next. The deadline counts from the start.
void start_call(quendril_ctx* ctx) {
  ctx->input_used = 0;
  ctx->unused_size = 0;
  path_call_clear(ctx->path_call);
  thread_sleep_lock(&ctx->call_lock);
  convert_cancel_clear(&ctx->cancel);
  ctx->call_running = true;
  thread_sleep_unlock(&ctx->call_lock);
  ctx->cancel.deadline_ns = ctx->deadline_after_ns > 0 ? system_monotonic_ns() + ctx->deadline_after_ns : 0;
}

void end_call_on(quendril_ctx* ctx) {
  thread_sleep_lock(&ctx->call_lock);
  ctx->call_running = false;
  convert_cancel_clear(&ctx->cancel);
  thread_sleep_unlock(&ctx->call_lock);
}

// Every call on a context.
template <typename Convert>
quendril_status with_context(quendril_ctx* given, Convert convert) {
  const CallContext call = context_for(given);
  if (call.ctx == nullptr) return QUENDRIL_OUT_OF_MEMORY;
  call.ctx->facts = CallFacts{};
  start_call(call.ctx);
  const quendril_status status = convert(call.ctx);
  if (status != QUENDRIL_OK) {
    call.ctx->input_used = 0;
    call.ctx->unused_size = 0;
  }
  end_call_on(call.ctx);
  end_call(call);
  return status;
}

quendril_status input_limit_failure(quendril_ctx* ctx) { return finish(ctx, QUENDRIL_INPUT_LIMIT, ""); }

quendril_status bad_argument(quendril_ctx* ctx, const char* text) { return finish(ctx, QUENDRIL_BAD_ARGUMENT, text); }

// The three callback calls: the arguments checked, then the conversion of
// `mode` (`format` only checked; restoring gives a known one).
quendril_status callback_call(quendril_ctx* ctx, CallbackPair* pair, quendril_format format, RunMode mode) {
  return with_context(ctx, [&](quendril_ctx* c) {
    if (pair->read == nullptr || pair->write == nullptr) return bad_argument(c, "a null callback");
    if (!format_known(format)) return bad_argument(c, "unknown format version");
    return convert_callbacks(c, pair, mode);
  });
}

bool bad_input(const void* data, std::size_t size) { return data == nullptr && size > 0; }

quendril_status check_result(quendril_ctx* ctx, bool same) {
  return same ? finish(ctx, QUENDRIL_OK, "") : finish(ctx, QUENDRIL_CHECK_FAILED, "unable to verify the new file");
}

// The check of quendril_verify: the content of both, read as a conversion
// moves it.
quendril_status verify_content(quendril_ctx* ctx, const void* original, std::size_t original_size,
                               const void* result, std::size_t result_size) {
  ByteStream* first = stream_on_memory(static_cast<const std::uint8_t*>(original), static_cast<std::int64_t>(original_size));
  ByteStream* second = stream_on_memory(static_cast<const std::uint8_t*>(result), static_cast<std::int64_t>(result_size));
  const bool made = first != nullptr && second != nullptr;
  const VerifyOutcome same =
      made ? convert_verify(ctx->converter, &ctx->cancel, first, second, &ctx->made) : VerifyOutcome::unreadable;
  if (first != nullptr) stream_close(first);
  if (second != nullptr) stream_close(second);
  if (!made) return out_of_memory(ctx);
  if (same == VerifyOutcome::unreadable) return finish_with_result(ctx);
  return check_result(ctx, same == VerifyOutcome::same);
}

// The three memory calls: the arguments checked, then the conversion of
// `mode` (`format` only checked; restoring gives a known one).
quendril_status memory_call(quendril_ctx* ctx, const void* data, std::size_t size, quendril_format format,
                            RunMode mode, quendril_buffer* out) {
  clear_buffer(out);
  return with_context(ctx, [&](quendril_ctx* c) {
    if (out == nullptr || bad_input(data, size)) return bad_argument(c, "no output, or a null input with a length");
    if (!format_known(format)) return bad_argument(c, "unknown format version");
    if (over_input_limit(c, size)) return input_limit_failure(c);
    return convert_memory(c, data, size, mode, out, true);
  });
}

// A conversion into a caller's buffer: the result goes there as far as it
// fits, and is counted to its end, so that a buffer too small is told with
// the size the result needs.
quendril_status convert_into(quendril_ctx* ctx, const void* data, std::size_t size, RunMode mode, void* dest,
                             std::size_t capacity, std::size_t* result_size) {
  auto* block = static_cast<std::uint8_t*>(dest);
  const auto room = static_cast<std::int64_t>(capacity < static_cast<std::size_t>(INT64_MAX) ? capacity : INT64_MAX);
  ByteStream* output = convert_from_memory(ctx, data, size, mode, LibrarySink{output_bound(ctx), -1, true, block, room});
  if (output == nullptr) return finish_with_result(ctx);
  stream_flush(output);
  const std::int64_t length = stream_tell(output);
  const bool over_limit = output->failed == STREAM_OVER_LIMIT || output->used != 0;
  stream_close(output);
  if (over_limit) return finish(ctx, QUENDRIL_OUTPUT_LIMIT, "");
  if (length > room) {
    ctx->facts.needed = length;
    ctx->facts.capacity = room;
    *result_size = static_cast<std::size_t>(length);
    return finish(ctx, QUENDRIL_BUFFER_TOO_SMALL, "");
  }
  *result_size = static_cast<std::size_t>(length);
  return finish(ctx, QUENDRIL_OK, "");
}

quendril_status into_call(quendril_ctx* ctx, const void* data, std::size_t size, quendril_format format, RunMode mode,
                          void* dest, std::size_t capacity, std::size_t* result_size) {
  if (result_size != nullptr) *result_size = 0;
  return with_context(ctx, [&](quendril_ctx* c) {
    if (result_size == nullptr || bad_input(data, size) || bad_input(dest, capacity))
      return bad_argument(c, "no result size, or a null buffer with a length");
    if (!format_known(format)) return bad_argument(c, "unknown format version");
    if (over_input_limit(c, size)) return input_limit_failure(c);
    return convert_into(c, data, size, mode, dest, capacity, result_size);
  });
}

// What a C caller gave for an enum of the header, which may be any int: it
// is read as the int it is, since C++ may not load a value outside the
// enum's own range.
template <typename Enum>
int given_value(const Enum& given) {
  static_assert(sizeof(Enum) == sizeof(int), "the header's enums are ints");
  int value = 0;
  std::memcpy(&value, &given, sizeof value);
  return value;
}

// The version a file call names, or null for none of the table's.
const FormatVersion* path_version(int format) {
  return format > 0 && format <= 0xFF ? version_of_byte(static_cast<std::uint8_t>(format)) : nullptr;
}

// The program's run mode of a file call's mode and format; false for a mode
// or a format that neither the program nor this header knows.
bool path_run_mode(int mode, int format, RunMode* run) {
  const FormatVersion* version = path_version(format);
  switch (mode) {
    case QUENDRIL_MODE_COMPRESS:
      if (version != nullptr) *run = compress_to(*version);
      return version != nullptr;
    case QUENDRIL_MODE_DECOMPRESS: *run = MODE_DECOMPRESS; return true;
    case QUENDRIL_MODE_CONVERT:
      if (version != nullptr) *run = convert_to(*version);
      return version != nullptr;
    default: return false;
  }
}

// One file as the program converts it, its mode and flags checked first.
quendril_status convert_path(quendril_ctx* ctx, const char* path, int mode, int format, unsigned flags) {
  RunMode run{};
  if (path == nullptr || path[0] == '\0') return bad_argument(ctx, "no file name");
  if (!path_run_mode(mode, format, &run)) {
    return bad_argument(ctx, mode == QUENDRIL_MODE_COMPRESS || mode == QUENDRIL_MODE_CONVERT ? "unknown format version"
                                                                                              : "unknown mode");
  }
  if ((flags & ~QUENDRIL_REMOVE) != 0) return bad_argument(ctx, "unknown flag");
  const PathRequest request{path, run, (flags & QUENDRIL_REMOVE) != 0, ctx->converter,
                            &ctx->cancel, ctx->progress, ctx->progress_opaque};
  return path_call_run(&ctx->path_call, request, ctx->message, sizeof ctx->message);
}

}  // namespace

extern "C" {

unsigned quendril_version_number(void) { return QUENDRIL_VERSION_NUMBER; }

const char* quendril_version_string(void) { return QUENDRIL_VERSION_STRING; }

const char* quendril_status_name(quendril_status status) {
  switch (status) {
    case QUENDRIL_OK: return "QUENDRIL_OK";
    case QUENDRIL_UNKNOWN_FORMAT: return "QUENDRIL_UNKNOWN_FORMAT";
    case QUENDRIL_WRONG_KIND: return "QUENDRIL_WRONG_KIND";
    case QUENDRIL_UNKNOWN_VERSION: return "QUENDRIL_UNKNOWN_VERSION";
    case QUENDRIL_DAMAGED: return "QUENDRIL_DAMAGED";
    case QUENDRIL_IMAGE_SIZE: return "QUENDRIL_IMAGE_SIZE";
    case QUENDRIL_READ_FAILED: return "QUENDRIL_READ_FAILED";
    case QUENDRIL_WRITE_FAILED: return "QUENDRIL_WRITE_FAILED";
    case QUENDRIL_OUT_OF_MEMORY: return "QUENDRIL_OUT_OF_MEMORY";
    case QUENDRIL_OUTPUT_LIMIT: return "QUENDRIL_OUTPUT_LIMIT";
    case QUENDRIL_BAD_ARGUMENT: return "QUENDRIL_BAD_ARGUMENT";
    case QUENDRIL_CHECK_FAILED: return "QUENDRIL_CHECK_FAILED";
    case QUENDRIL_INPUT_LIMIT: return "QUENDRIL_INPUT_LIMIT";
    case QUENDRIL_CANCELLED: return "QUENDRIL_CANCELLED";
    case QUENDRIL_BUFFER_TOO_SMALL: return "QUENDRIL_BUFFER_TOO_SMALL";
    case QUENDRIL_FILE_FAILED: return "QUENDRIL_FILE_FAILED";
  }
  return "unknown status";
}

quendril_kind quendril_identify(const void* data, size_t size) {
  if (data == nullptr || size < FILE_HEADER_SIZE) return QUENDRIL_KIND_UNKNOWN;
  return convert_header_kind(static_cast<const std::uint8_t*>(data));
}

quendril_ctx* quendril_create(void) {
  auto* ctx = static_cast<quendril_ctx*>(alloc_hook(sizeof(quendril_ctx)));
  if (ctx == nullptr) return nullptr;
  ctx->converter = converter_create();
  if (ctx->converter == nullptr) {
    release_hook(ctx);
    return nullptr;
  }
  ctx->output_limit = static_cast<std::int64_t>(QUENDRIL_DEFAULT_OUTPUT_LIMIT);
  ctx->input_limit = static_cast<std::int64_t>(QUENDRIL_DEFAULT_INPUT_LIMIT);
  new (&ctx->cancel) ConvertCancel{false, 0};
  ctx->progress = nullptr;
  ctx->progress_opaque = nullptr;
  ctx->deadline_after_ns = 0;
  thread_sleep_init(&ctx->call_lock);
  ctx->call_running = false;
  ctx->input_used = 0;
  ctx->unused_size = 0;
  ctx->facts = CallFacts{};
  ctx->message[0] = '\0';
  ctx->path_call = nullptr;
  return ctx;
}

void quendril_free(quendril_ctx* ctx) {
  if (ctx == nullptr) return;
  converter_release(ctx->converter);
  path_call_release(ctx->path_call);
  thread_sleep_destroy(&ctx->call_lock);
  release_hook(ctx);
}

const char* quendril_message(const quendril_ctx* ctx) { return ctx != nullptr ? ctx->message : ""; }

void quendril_set_output_limit(quendril_ctx* ctx, size_t limit) {
  if (ctx == nullptr) return;
  const auto largest = static_cast<std::size_t>(INT64_MAX);
  ctx->output_limit = static_cast<std::int64_t>(limit < largest ? limit : largest);
}

void quendril_set_input_limit(quendril_ctx* ctx, size_t limit) {
  if (ctx == nullptr) return;
  const auto largest = static_cast<std::size_t>(INT64_MAX);
  ctx->input_limit = static_cast<std::int64_t>(limit < largest ? limit : largest);
}

void quendril_set_helper_thread(quendril_ctx* ctx, quendril_helper use) {
  if (ctx == nullptr) return;
  const LzwThreadUse threads = use == QUENDRIL_HELPER_OFF      ? LZW_THREAD_NEVER
                               : use == QUENDRIL_HELPER_ALWAYS ? LZW_THREAD_ALWAYS
                                                               : LZW_THREAD_WHEN_IDLE;
  converter_set_lzw_threads(ctx->converter, threads);
}

void quendril_cancel(quendril_ctx* ctx) {
  if (ctx == nullptr) return;
  thread_sleep_lock(&ctx->call_lock);
  if (ctx->call_running) convert_cancel(&ctx->cancel);
  thread_sleep_unlock(&ctx->call_lock);
}

void quendril_set_progress(quendril_ctx* ctx, quendril_progress_fn callback, void* opaque) {
  if (ctx == nullptr) return;
  ctx->progress = callback;
  ctx->progress_opaque = opaque;
}

void quendril_buffer_free(quendril_buffer* buffer) {
  if (buffer == nullptr) return;
  release_hook(buffer->data);
  clear_buffer(buffer);
}

quendril_status quendril_compress(quendril_ctx* ctx, const void* gif, size_t size, quendril_format format,
                                  quendril_buffer* out) {
  return memory_call(ctx, gif, size, format, compress_mode(format), out);
}

quendril_status quendril_decompress(quendril_ctx* ctx, const void* qnd, size_t size, quendril_buffer* out) {
  return memory_call(ctx, qnd, size, QUENDRIL_FORMAT_20, MODE_DECOMPRESS, out);
}

quendril_status quendril_convert(quendril_ctx* ctx, const void* qnd, size_t size, quendril_format format,
                                 quendril_buffer* out) {
  return memory_call(ctx, qnd, size, format, convert_mode(format), out);
}

quendril_status quendril_verify(quendril_ctx* ctx, const void* original, size_t original_size, const void* result,
                                size_t result_size) {
  return with_context(ctx, [&](quendril_ctx* c) {
    if (bad_input(original, original_size) || bad_input(result, result_size))
      return bad_argument(c, "a null input with a length");
    if (over_input_limit(c, original_size) || over_input_limit(c, result_size)) return input_limit_failure(c);
    return verify_content(c, original, original_size, result, result_size);
  });
}

size_t quendril_compress_bound(size_t size) { return size; }

quendril_status quendril_compress_into(quendril_ctx* ctx, const void* gif, size_t size, quendril_format format,
                                       void* dest, size_t capacity, size_t* result_size) {
  return into_call(ctx, gif, size, format, compress_mode(format), dest, capacity, result_size);
}

quendril_status quendril_decompress_into(quendril_ctx* ctx, const void* qnd, size_t size, void* dest, size_t capacity,
                                         size_t* result_size) {
  return into_call(ctx, qnd, size, QUENDRIL_FORMAT_20, MODE_DECOMPRESS, dest, capacity, result_size);
}

quendril_status quendril_convert_into(quendril_ctx* ctx, const void* qnd, size_t size, quendril_format format,
                                      void* dest, size_t capacity, size_t* result_size) {
  return into_call(ctx, qnd, size, format, convert_mode(format), dest, capacity, result_size);
}

quendril_status quendril_compress_fd(quendril_ctx* ctx, int input_fd, int output_fd, quendril_format format) {
  return with_context(ctx, [&](quendril_ctx* c) {
    if (!format_known(format)) return bad_argument(c, "unknown format version");
    return convert_descriptors(c, input_fd, output_fd, compress_mode(format));
  });
}

quendril_status quendril_decompress_fd(quendril_ctx* ctx, int input_fd, int output_fd) {
  return with_context(ctx, [&](quendril_ctx* c) { return convert_descriptors(c, input_fd, output_fd, MODE_DECOMPRESS); });
}

quendril_status quendril_convert_fd(quendril_ctx* ctx, int input_fd, int output_fd, quendril_format format) {
  return with_context(ctx, [&](quendril_ctx* c) {
    if (!format_known(format)) return bad_argument(c, "unknown format version");
    return convert_descriptors(c, input_fd, output_fd, convert_mode(format));
  });
}

size_t quendril_get_output_limit(const quendril_ctx* ctx) {
  return ctx != nullptr ? static_cast<std::size_t>(ctx->output_limit) : QUENDRIL_DEFAULT_OUTPUT_LIMIT;
}

size_t quendril_get_input_limit(const quendril_ctx* ctx) {
  return ctx != nullptr ? static_cast<std::size_t>(ctx->input_limit) : QUENDRIL_DEFAULT_INPUT_LIMIT;
}

void quendril_set_deadline(quendril_ctx* ctx, double seconds) {
  if (ctx == nullptr) return;
  // NaN, 0 and less: none; beyond the clock's range: none either.
  constexpr double LARGEST_SECONDS = 9.0e9;
  ctx->deadline_after_ns = seconds > 0 && seconds < LARGEST_SECONDS ? static_cast<std::int64_t>(seconds * 1e9) : 0;
  if (seconds > 0 && ctx->deadline_after_ns == 0) ctx->deadline_after_ns = 1;
}

quendril_status quendril_compress_stream(quendril_ctx* ctx, quendril_read_fn read, void* read_opaque,
                                         quendril_write_fn write, void* write_opaque, quendril_format format) {
  CallbackPair pair{read, read_opaque, write, write_opaque};
  return callback_call(ctx, &pair, format, compress_mode(format));
}

quendril_status quendril_decompress_stream(quendril_ctx* ctx, quendril_read_fn read, void* read_opaque,
                                           quendril_write_fn write, void* write_opaque) {
  CallbackPair pair{read, read_opaque, write, write_opaque};
  return callback_call(ctx, &pair, QUENDRIL_FORMAT_20, MODE_DECOMPRESS);
}

quendril_status quendril_convert_stream(quendril_ctx* ctx, quendril_read_fn read, void* read_opaque,
                                        quendril_write_fn write, void* write_opaque, quendril_format format) {
  CallbackPair pair{read, read_opaque, write, write_opaque};
  return callback_call(ctx, &pair, format, convert_mode(format));
}

size_t quendril_input_used(const quendril_ctx* ctx) {
  return ctx != nullptr ? static_cast<std::size_t>(ctx->input_used) : 0;
}

const void* quendril_unused_input(const quendril_ctx* ctx, size_t* size) {
  if (size != nullptr) *size = ctx != nullptr ? static_cast<std::size_t>(ctx->unused_size) : 0;
  return ctx != nullptr ? ctx->unused : nullptr;
}

quendril_status quendril_convert_path(quendril_ctx* ctx, const char* path, quendril_mode mode, quendril_format format,
                                      unsigned flags) {
  const int mode_given = given_value(mode);
  const int format_given = given_value(format);
  return with_context(ctx, [&](quendril_ctx* c) { return convert_path(c, path, mode_given, format_given, flags); });
}

const char* quendril_path_report(const quendril_ctx* ctx) {
  return ctx != nullptr ? path_call_report(ctx->path_call) : "";
}

const char* quendril_path_output(const quendril_ctx* ctx) {
  return ctx != nullptr ? path_call_output(ctx->path_call) : nullptr;
}

}  // extern "C"

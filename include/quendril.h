/*
 * quendril.h - lossless recompression of GIF files, as a library.
 * Copyright (c) 2026-2027 The QUENDRIL authors. MIT License: see LICENSE.
 *
 * QUENDRIL replaces the LZW data of every image of a GIF by its plain pixels
 * and codes everything after the six header bytes with an adaptive arithmetic
 * coder into a QND file, about a third smaller. Restoring gives back a GIF
 * whose screen descriptor, colour maps, extension blocks, image descriptors
 * and pixels are exactly those of the original; only the LZW data are written
 * afresh. The bytes of every call are exactly those of the `quendril` program
 * for the same file and mode, the stored copy included (a GIF that would not
 * get smaller is "compressed" to a verbatim copy of itself).
 *
 * The interface:
 *   quendril_compress / quendril_decompress / quendril_convert
 *       one conversion from a buffer in memory to a new buffer;
 *   quendril_compress_into / quendril_decompress_into / quendril_convert_into
 *       the same into a buffer of the caller's (quendril_compress_bound);
 *   quendril_compress_fd / quendril_decompress_fd / quendril_convert_fd
 *       the same between two open file descriptors;
 *   quendril_compress_stream / quendril_decompress_stream / quendril_convert_stream
 *       the same through a read and a write function of the caller's;
 *   quendril_verify    the -R check: does a result give back its original?
 *   quendril_identify  what a buffer holds, without converting it;
 *   quendril_cancel    ends a call running on a context, from any thread;
 *   quendril_set_deadline  ends the calls on a context that run too long;
 *   quendril_input_used / quendril_unused_input  several files in one input.
 *
 * Results. Every conversion gives a quendril_status; QUENDRIL_OK is 0 and
 * every failure is positive. After a call on a context, quendril_message()
 * tells what happened: for a file that the program would refuse, the text
 * that the program prints for it, for example "image size out of range
 * (4000x300)" or "unexpected end of file"; for the library's own statuses
 * (a descriptor's error, a limit, a cancel, memory, a buffer too small) a
 * text of the library's, listed with the statuses below; "" after a success.
 * A failed call gives no output and owns nothing.
 *
 * errno. The calls may change errno, also when they succeed, and what it
 * holds after a failure is unspecified: the status and the message tell what
 * happened, the message of QUENDRIL_READ_FAILED and QUENDRIL_WRITE_FAILED with
 * the system's text for the error that the descriptor reported.
 *
 * Threads. A context is used by one thread at a time; different threads use
 * different contexts, and any number of conversions then run at once: the
 * library has no mutable global state. The functions that take no context
 * (and the calls given a null context) may be called from any thread, and so
 * may quendril_cancel.
 *
 * The helper thread. In a build with it (the default; CMake's
 * QUENDRIL_LZW_THREAD), a context runs the LZW side of a large image (65536
 * pixels or more, where one side of the conversion alone is a GIF) on a
 * second thread of its own, when a processor of the machine is idle. The
 * thread starts at the context's first such image, with the system's default
 * stack size (8 MiB of address space on Linux, of which it touches little),
 * sleeps between images and ends at quendril_free, so N contexts that met
 * large images hold N threads besides the callers'. It never calls back, and
 * SIGINT, SIGTERM and SIGHUP are blocked on it (beside what the caller's
 * mask blocks as it starts), so that a caller's handler of them never runs
 * there.
 * quendril_set_helper_thread turns it off, or on whatever the load, per
 * context. Whether a processor is idle is read from /proc/loadavg and the
 * processors online from /sys/devices/system/cpu/online, at most once a
 * second per context; the library opens no other file.
 *
 * fork. A child that fork() makes while no call (nor a quendril_cancel)
 * runs on a context may go on converting with that context and free it,
 * whether or not its helper thread ran in the parent: the thread is not in
 * the child (fork copies the calling thread alone), and the context finds
 * that out, forgets it without touching the lock it may have held at the
 * fork, and starts a helper of the child's own at its next large image. A
 * context on which a call was running (on another thread) at the fork holds
 * a call half done: the child must not use it, nor free it. The library installs no pthread_atfork handler; the
 * child may make new contexts as any process does, so a pool of forked
 * workers (Python's multiprocessing) works with or without a context of the
 * parent's.
 *
 * SIGPIPE. A descriptor call whose output is a pipe or socket that its
 * reader has closed fails with QUENDRIL_WRITE_FAILED ("unable to write
 * output: Broken pipe"), and the process lives on whatever SIGPIPE's action:
 * each write is made with SIGPIPE blocked on the writing thread, and the
 * SIGPIPE that a failed write raises is taken back at once (a SIGPIPE that
 * was pending before stays pending, the caller's own). That holds on
 * whichever thread writes: the helper writes the LZW data of a GIF being
 * restored, and blocks SIGPIPE for each of its writes the same way (it is
 * not blocked on the helper otherwise). The thread's signal mask is as it
 * was when the call returns. Signals do not interrupt a call: a handler that
 * wants a call to end calls nothing of the library (quendril_cancel takes a
 * lock) but sets a flag that the progress callback or another thread reads.
 *
 * Nothing in the library prints, exits or installs signal handlers, and it
 * opens, names or removes a file only through quendril_convert_path, which
 * converts a named file as the program does (but for reading the two system
 * files above).
 * Memory: a context holds about 350 KB of coding records (352,736 bytes,
 * measured in a build without the helper, whose ring adds 66 KB), made once
 * at quendril_create and reused by every call; a call takes memory only for
 * the output it returns (and, with the descriptor form of compression or of
 * a stored copy's conversion, a copy of its input). The output's block grows
 * as the output is made, in place where the allocator can (glibc moves the
 * pages of a large block, never copying them), by an eighth of its size at a
 * time once past 8 MiB, and is trimmed to the output's size at the end; its
 * slack is address space that the call never touches. Measured: restoring a
 * GIF of 87.5 MB took 85.9 MB resident beyond the input (131.6 MB before
 * this growth), compressing it to 38.7 MB took 38.0 MB (66.0 MB).
 *
 * Names. The library defines no global name but the quendril_* of this
 * header: its internals are C++ names in the namespace quendril. So a
 * program may define any name of its own (alloc_hook, stream_open, ...) and
 * link against libquendril.a or libquendril.so alike.
 */
#ifndef QUENDRIL_H
#define QUENDRIL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define QUENDRIL_API __attribute__((visibility("default")))
#else
#define QUENDRIL_API
#endif

/* The version of this header; quendril_version_number() tells the version of
 * the library linked, so a caller can check that both agree. */
#define QUENDRIL_VERSION_MAJOR 1
#define QUENDRIL_VERSION_MINOR 2
#define QUENDRIL_VERSION_PATCH 0
#define QUENDRIL_VERSION_NUMBER \
  (QUENDRIL_VERSION_MAJOR * 10000 + QUENDRIL_VERSION_MINOR * 100 + QUENDRIL_VERSION_PATCH)
#define QUENDRIL_VERSION_STRING "1.2.0"

QUENDRIL_API unsigned quendril_version_number(void);
QUENDRIL_API const char* quendril_version_string(void);

/* The two QND format versions; new files are 2.0 unless 1.1 is asked for. */
typedef enum quendril_format {
  QUENDRIL_FORMAT_11 = 0x11,
  QUENDRIL_FORMAT_20 = 0x20
} quendril_format;

/* Results of the conversions. The names are stable; new ones may be added at
 * the end. quendril_status_name() gives the name as a text. */
typedef enum quendril_status {
  QUENDRIL_OK = 0,
  QUENDRIL_UNKNOWN_FORMAT = 1,    /* neither GIF nor QND: "invalid header", "incomplete header" */
  QUENDRIL_WRONG_KIND = 2,        /* a QND given to compress, or a QND already of the version asked for:
                                     "file appears to be compressed already", "file is already version 2.0 format" */
  QUENDRIL_UNKNOWN_VERSION = 3,   /* a QND of a format version this library does not know:
                                     "unable to decompress this code version (3.0)" */
  QUENDRIL_DAMAGED = 4,           /* the data are cut short or damaged; the program's message says where */
  QUENDRIL_IMAGE_SIZE = 5,        /* an image wider or taller than 3072 pixels, or empty:
                                     "image size out of range (4000x300)" */
  QUENDRIL_READ_FAILED = 6,       /* the input descriptor reported an error (a closed descriptor, a
                                     directory, EAGAIN): "unable to read input: Bad file descriptor" */
  QUENDRIL_WRITE_FAILED = 7,      /* the output descriptor reported an error:
                                     "unable to write output: No space left on device" */
  QUENDRIL_OUT_OF_MEMORY = 8,     /* "unable to allocate enough memory" */
  QUENDRIL_OUTPUT_LIMIT = 9,      /* the output would pass the context's output limit:
                                     "output larger than the limit of 1073741824 bytes" */
  QUENDRIL_BAD_ARGUMENT = 10,     /* a null pointer with a length, an unknown format, a null output:
                                     "unknown format version", "no output, or a null input with a length" */
  QUENDRIL_CHECK_FAILED = 11,     /* quendril_verify: the result does not give back the original:
                                     "unable to verify the new file" */
  QUENDRIL_INPUT_LIMIT = 12,      /* a descriptor's input goes on past the context's input limit:
                                     "input larger than the limit of 1073741824 bytes" */
  QUENDRIL_CANCELLED = 13,        /* quendril_cancel ended the call: "cancelled" */
  QUENDRIL_BUFFER_TOO_SMALL = 14, /* the _into calls: the result does not fit the caller's buffer:
                                     "output of 5321 bytes does not fit a buffer of 4096 bytes" */
  QUENDRIL_FILE_FAILED = 15       /* quendril_convert_path, since 1.2: the file failed around its data, as
                                     the program says: "will not overwrite existing output file pic.qnd" */
} quendril_status;

QUENDRIL_API const char* quendril_status_name(quendril_status status);

/* What a buffer holds, judged by its first six bytes alone (as the program
 * judges a file). A stored copy, the QND file of a GIF that would not get
 * smaller, is that GIF byte for byte, and so is told as QUENDRIL_KIND_GIF. */
typedef enum quendril_kind {
  QUENDRIL_KIND_UNKNOWN = 0,  /* fewer than six bytes, or neither "GIF" nor "QN" at the start */
  QUENDRIL_KIND_GIF = 1,
  QUENDRIL_KIND_QND_11 = 2,
  QUENDRIL_KIND_QND_20 = 3,
  QUENDRIL_KIND_QND_OTHER = 4 /* "QN" with a version byte other than 0x11 and 0x20 */
} quendril_kind;

/* Never fails; `data` may be null when `size` is 0. Any thread. */
QUENDRIL_API quendril_kind quendril_identify(const void* data, size_t size);

/* A context: the coding records and the message of one conversion at a time,
 * reused from call to call. quendril_create gives null when memory is short.
 * quendril_free accepts null. */
typedef struct quendril_ctx quendril_ctx;

QUENDRIL_API quendril_ctx* quendril_create(void);
QUENDRIL_API void quendril_free(quendril_ctx* ctx);

/* The message of the last conversion on `ctx`: the program's text for the
 * file, without a final newline; "" after a success. Valid until the next
 * call on `ctx`. */
QUENDRIL_API const char* quendril_message(const quendril_ctx* ctx);

/* The most bytes a call on `ctx` may return or write, 1 GiB unless set; 0
 * lifts the limit (as for the input limit below). A damaged or hostile QND
 * can decode to far more than its own size, so a caller that takes data from
 * others sets the limit it can afford; a call whose output would pass it
 * fails with QUENDRIL_OUTPUT_LIMIT. Restoring a QND of a larger GIF needs a
 * larger limit. quendril_get_output_limit (at the end of this header) tells
 * the limit set. */
#define QUENDRIL_DEFAULT_OUTPUT_LIMIT ((size_t)1 << 30)
QUENDRIL_API void quendril_set_output_limit(quendril_ctx* ctx, size_t limit);

/* The most bytes a call on `ctx` takes as its input, 1 GiB unless set; 0
 * lifts the limit. Every call keeps to it: a buffer larger than the limit
 * fails at once (quendril_verify: either buffer), and a descriptor's or a
 * read callback's input that goes on past it fails when it does (one byte
 * past it is read to find out), with QUENDRIL_INPUT_LIMIT. The descriptor
 * form of compression holds its whole input in memory, and a stream that
 * never ends (/dev/zero, a GIF header followed by endless data) would
 * otherwise take all of it. quendril_get_input_limit (at the end of this
 * header) tells the limit set. */
#define QUENDRIL_DEFAULT_INPUT_LIMIT ((size_t)1 << 30)
QUENDRIL_API void quendril_set_input_limit(quendril_ctx* ctx, size_t limit);

/* Whether the calls on `ctx` run the LZW side of large images on the helper
 * thread (see "The helper thread" above): QUENDRIL_HELPER_WHEN_IDLE, the
 * default, when a processor is idle; QUENDRIL_HELPER_ALWAYS whatever the
 * load; QUENDRIL_HELPER_OFF never, which also ends a thread already started
 * (quendril_set_helper_thread waits for it). The bytes are the same in every
 * case. Called between calls on `ctx`, by the thread that uses it; no effect
 * in a build without the helper. */
typedef enum quendril_helper {
  QUENDRIL_HELPER_OFF = 0,
  QUENDRIL_HELPER_WHEN_IDLE = 1,
  QUENDRIL_HELPER_ALWAYS = 2
} quendril_helper;
QUENDRIL_API void quendril_set_helper_thread(quendril_ctx* ctx, quendril_helper use);

/* Asks the call running on `ctx` to end soon: it fails with
 * QUENDRIL_CANCELLED ("cancelled"), giving no output, once the conversion
 * reaches the next row of pixels, block of the file or 16 KiB of input read
 * whole (a descriptor's blocking read or write, or a callback, is not
 * interrupted, and a stored copy is copied to its end). A cancel belongs to
 * the call running as it is made: one made while no call runs on `ctx`
 * ends nothing, neither the call before nor the call after. Safe from any
 * thread and from the progress callback (not from a signal handler: it
 * takes a lock of the context's); a null `ctx` is ignored. A deadline
 * (quendril_set_deadline, at the end of this header) ends a call the same
 * way. */
QUENDRIL_API void quendril_cancel(quendril_ctx* ctx);

/* Progress, for a caller that shows it. During a conversion the callback is
 * called on the calling thread: once as each image starts
 * (QUENDRIL_EVENT_IMAGE), then with pixels_done = 0 as its pixels start and
 * after every fourth row and the last (QUENDRIL_EVENT_PIXELS). The callback
 * may call quendril_cancel(ctx), and no other call of the library with the
 * same context; it must return (a C++ callback must not throw, nor a C one
 * longjmp, out of it). A null callback (the default) turns progress off.
 *
 * quendril_progress stays as it is: its layout and size are part of this
 * major version. Should a later version tell more, it comes with a new
 * record and a new setter beside these, so that a callback compiled against
 * this header never meets a record of another size. */
typedef enum quendril_event {
  QUENDRIL_EVENT_IMAGE = 1,
  QUENDRIL_EVENT_PIXELS = 2
} quendril_event;

typedef struct quendril_progress {
  quendril_event event;
  int image;               /* 1 for the file's first image */
  int width;
  int height;
  int bits_per_pixel;
  long long pixels_done;   /* QUENDRIL_EVENT_PIXELS: of pixels_total */
  long long pixels_total;  /* width * height */
} quendril_progress;

typedef void (*quendril_progress_fn)(void* opaque, const quendril_progress* progress);
QUENDRIL_API void quendril_set_progress(quendril_ctx* ctx, quendril_progress_fn callback, void* opaque);

/* An output of the library: `size` bytes at `data`, owned by the caller, who
 * gives them back with quendril_buffer_free (which accepts an empty buffer
 * and leaves the buffer empty). The block is of `size` bytes, with no room
 * to spare kept behind it. */
typedef struct quendril_buffer {
  unsigned char* data;
  size_t size;
} quendril_buffer;

QUENDRIL_API void quendril_buffer_free(quendril_buffer* buffer);

/* Compresses the GIF of `size` bytes at `gif` to a QND file of `format`, or
 * to a verbatim copy of the GIF when that would be smaller. On QUENDRIL_OK
 * *out holds the result; on any failure *out is empty. Errors:
 * QUENDRIL_UNKNOWN_FORMAT, QUENDRIL_WRONG_KIND (already a QND), QUENDRIL_DAMAGED,
 * QUENDRIL_IMAGE_SIZE, QUENDRIL_OUT_OF_MEMORY, QUENDRIL_OUTPUT_LIMIT and
 * QUENDRIL_BAD_ARGUMENT (null `out`, null `gif` with a size, a format other
 * than the two). Bytes after the GIF's trailer are dropped, as by the program.
 * `ctx` may be null: the call then makes a context of its own, and only the
 * status tells what happened. */
QUENDRIL_API quendril_status quendril_compress(quendril_ctx* ctx, const void* gif, size_t size,
                                               quendril_format format, quendril_buffer* out);

/* Restores the GIF from a QND file of either version; a stored copy (a GIF)
 * comes back as it is. Errors as quendril_compress, with
 * QUENDRIL_UNKNOWN_VERSION for a QND of another version. */
QUENDRIL_API quendril_status quendril_decompress(quendril_ctx* ctx, const void* qnd, size_t size,
                                                 quendril_buffer* out);

/* Converts a QND file to `format`. Errors as quendril_decompress, and
 * QUENDRIL_WRONG_KIND for a QND of `format` already. A stored copy (a GIF)
 * is compressed to `format`, and so comes back as a stored copy again unless
 * that makes it smaller, as with the program's -C1.1 and -C2.0. */
QUENDRIL_API quendril_status quendril_convert(quendril_ctx* ctx, const void* qnd, size_t size,
                                              quendril_format format, quendril_buffer* out);

/* The check that the program's -R makes before it removes an old file, for
 * any two of GIF, stored copy and QND (1.1 or 2.0), in either order: does
 * the result give back its original? QUENDRIL_OK when both hold the same
 * content. Two equal buffers always do, whatever they hold, GIF, QND or
 * neither: the same bytes give back the same bytes (so a stored copy, which
 * restoring copies without reading it, agrees with its GIF). Otherwise both
 * are decoded as a conversion reads them, and they hold the same content
 * when their headers' last three bytes (the GIF's version,
 * "87a" or "89a"), screen descriptors, colour maps, extension blocks, image
 * descriptors and pixels are the same, in the same order: so a GIF and its
 * QND, a QND and the GIF restored from it, and a GIF and the GIF restored
 * from its QND (whose LZW data are written afresh) all agree. The LZW codes
 * themselves and bytes after a GIF's trailer are not compared.
 * QUENDRIL_CHECK_FAILED when they differ; when either cannot be read, the
 * status and message that quendril_decompress gives for it (a QND of an
 * unknown version: QUENDRIL_UNKNOWN_VERSION, "unable to decompress this code
 * version (3.0)"). Returns no output, shows no progress. */
QUENDRIL_API quendril_status quendril_verify(quendril_ctx* ctx, const void* original, size_t original_size,
                                             const void* result, size_t result_size);

/* The largest QND file that quendril_compress can make of a GIF of `size`
 * bytes: `size` itself, since a result that would be larger is replaced by
 * the stored copy, the GIF itself. Never fails; any thread. */
QUENDRIL_API size_t quendril_compress_bound(size_t size);

/* The three conversions into `capacity` bytes at `dest`, which stay the
 * caller's. On QUENDRIL_OK the result is at `dest` and *result_size is its
 * size. When the result does not fit, the call goes on to its end without
 * storing the rest, and fails with QUENDRIL_BUFFER_TOO_SMALL; *result_size
 * is then the size the result needs (a call again with that capacity
 * succeeds). On every other failure *result_size is 0. After any failure the
 * bytes at `dest` are unspecified. A capacity of
 * quendril_compress_bound(size) always fits a compression. `dest` may be null
 * when `capacity` is 0, to learn the size. Errors as the calls above, and
 * QUENDRIL_BAD_ARGUMENT for a null `result_size` or a null `dest` with a
 * capacity. */
QUENDRIL_API quendril_status quendril_compress_into(quendril_ctx* ctx, const void* gif, size_t size,
                                                    quendril_format format, void* dest, size_t capacity,
                                                    size_t* result_size);
QUENDRIL_API quendril_status quendril_decompress_into(quendril_ctx* ctx, const void* qnd, size_t size, void* dest,
                                                      size_t capacity, size_t* result_size);
QUENDRIL_API quendril_status quendril_convert_into(quendril_ctx* ctx, const void* qnd, size_t size,
                                                   quendril_format format, void* dest, size_t capacity,
                                                   size_t* result_size);

/* The same conversions between two open file descriptors of the caller's,
 * which the library reads and writes from their current offsets and never
 * closes; both must be in blocking mode. The output is written as it is
 * made, so after a failure it may hold part of a result: the caller
 * discards it. Every call first reads the six header bytes and fails at once
 * on an input that the mode cannot take (for compression, what is not a
 * GIF). Compression then reads the rest of the input into memory, up to the
 * context's input limit, since a GIF that would not get smaller is written
 * as a copy of itself; restoring and converting stream, but for a stored
 * copy given to a conversion, which is read whole as a GIF to compress is.
 * Where the input can be positioned (a file), restoring and converting a QND
 * leave its offset just after the QND's last byte, so that files back to
 * back in one stream are read one call each; from a pipe, the bytes read
 * ahead of that (up to 16 KiB) are kept for quendril_unused_input (at the
 * end of this header). Compression, and restoring a stored copy, read the
 * input to its end. QUENDRIL_READ_FAILED and QUENDRIL_WRITE_FAILED tell of a
 * descriptor's errors; the output limit bounds the bytes written, the input
 * limit those read. */
QUENDRIL_API quendril_status quendril_compress_fd(quendril_ctx* ctx, int input_fd, int output_fd,
                                                  quendril_format format);
QUENDRIL_API quendril_status quendril_decompress_fd(quendril_ctx* ctx, int input_fd, int output_fd);
QUENDRIL_API quendril_status quendril_convert_fd(quendril_ctx* ctx, int input_fd, int output_fd,
                                                 quendril_format format);

/* Since version 1.2. */

/* The limits set on `ctx` (quendril_set_output_limit and
 * quendril_set_input_limit): 0 for none. A null `ctx` gives the defaults. */
QUENDRIL_API size_t quendril_get_output_limit(const quendril_ctx* ctx);
QUENDRIL_API size_t quendril_get_input_limit(const quendril_ctx* ctx);

/* Every later call on `ctx` that runs longer than `seconds` from its start
 * ends with QUENDRIL_CANCELLED ("cancelled"), at the places where a cancel
 * would end it (see quendril_cancel: a blocking read or write, or a
 * callback, is not interrupted). 0 (the default), a negative number or NaN:
 * no deadline. Set between calls, by the thread that uses `ctx`. */
QUENDRIL_API void quendril_set_deadline(quendril_ctx* ctx, double seconds);

/* The three conversions through the caller's functions, for any stream (a
 * TLS connection, a non-blocking socket with its own loop, a C++ ostream, a
 * compressed file): the bytes are those of the memory calls for the same
 * input. `read` puts up to `size` bytes (at most 16 KiB) at `buffer` and
 * gives their count, 0 at the end of the data, or -1 on an error; `write`
 * takes all `size` bytes at `data` (at most 16 KiB at a time) and gives 0, or
 * any other value on an error. Each gets its opaque pointer as its first
 * argument. They are called on the calling thread only, from within the
 * call; they must return (no longjmp, no exception), and may call
 * quendril_cancel(ctx) and no other call with `ctx`. A read error gives
 * QUENDRIL_READ_FAILED ("unable to read input"), a write error
 * QUENDRIL_WRITE_FAILED ("unable to write output"); the limits hold as for
 * the descriptor calls, and as there compression (and a stored copy given to
 * a conversion) reads its whole input into memory before it writes, while
 * restoring and converting a QND stream. The output is written as it is
 * made, so after a failure it may hold part of a result. Errors as the
 * descriptor calls, and QUENDRIL_BAD_ARGUMENT for a null function ("a null
 * callback"). */
typedef long long (*quendril_read_fn)(void* opaque, void* buffer, size_t size);
typedef int (*quendril_write_fn)(void* opaque, const void* data, size_t size);
QUENDRIL_API quendril_status quendril_compress_stream(quendril_ctx* ctx, quendril_read_fn read, void* read_opaque,
                                                      quendril_write_fn write, void* write_opaque,
                                                      quendril_format format);
QUENDRIL_API quendril_status quendril_decompress_stream(quendril_ctx* ctx, quendril_read_fn read, void* read_opaque,
                                                        quendril_write_fn write, void* write_opaque);
QUENDRIL_API quendril_status quendril_convert_stream(quendril_ctx* ctx, quendril_read_fn read, void* read_opaque,
                                                     quendril_write_fn write, void* write_opaque,
                                                     quendril_format format);

/* Several files in one input. After a call on `ctx` that succeeded,
 * quendril_input_used tells how many bytes of its input the file took, so
 * that the next file of a buffer holding several starts at input + used (0
 * after a failure). A QND file ends with the last byte of its coded data; a
 * GIF given to compress, at its trailer, unless it was kept as a stored
 * copy; a stored copy, restored or converted, is its whole input, as the
 * program takes it: a GIF has no length of its own that would tell its end,
 * and bytes after a GIF's trailer are kept in a stored copy. So files back
 * to back can be read one call each while every one but the last is a QND
 * file made by compression (not a stored copy); a stored copy, and a GIF to
 * compress, must come last.
 *
 * A descriptor that can be positioned (a file) is left just after the file
 * the call took. From one that cannot (a pipe, a socket), and from a read
 * callback, a restoring or converting call reads ahead of the file's end, up
 * to 16 KiB: quendril_unused_input gives those bytes (and their count in
 * *size), the start of what follows, valid until the next call on `ctx`; a
 * caller that reads several files from one pipe hands them to the next call
 * before the rest (for example through the callback form). */
QUENDRIL_API size_t quendril_input_used(const quendril_ctx* ctx);
QUENDRIL_API const void* quendril_unused_input(const quendril_ctx* ctx, size_t* size);

/* The program's conversion of a file, as a call. */

/* What quendril_convert_path does, as the program's options say it; the
 * format version is a quendril_format beside it. */
typedef enum quendril_mode {
  QUENDRIL_MODE_COMPRESS = 1,   /* a GIF to a QND file of the format: no option (2.0), -1.1 */
  QUENDRIL_MODE_DECOMPRESS = 2, /* a QND file back to its GIF: -D (the format is not looked at) */
  QUENDRIL_MODE_CONVERT = 3     /* a QND file to the format, the old one kept as NAME.bak: -C1.1, -C2.0 */
} quendril_mode;

/* quendril_convert_path's flags, or-ed together (0 for none). */
#define QUENDRIL_REMOVE 1u /* -R: the old file goes once the new one is read back and checked */

/* Converts the file `path` exactly as the program does when it is run with
 * the options of `mode`, `format` and `flags` and that one name: the same
 * output under the same name, with the same bytes, mode and times, the same
 * refusals and the same safety (docs/guarantees.md), through the program's
 * own code. A path without an extension is completed as on the command line
 * ("pic" is pic.gif when compressing, else pic.qnd). The output is written
 * under a partial name beside its own (pic.qnd.partial-XXXXXX, mode 0600)
 * and takes its name by a move that never replaces a file, so a name in the
 * way is never overwritten; a conversion moves the old file to its .bak name
 * in that last step. With QUENDRIL_REMOVE the old file goes only after the
 * new one has been put on the disk, read back and found to give back what
 * was read, and only while both are still what was checked; a GIF with bytes
 * after its trailer that the new file does not hold, or whose mode and times
 * the new file cannot take, is kept.
 *
 * QUENDRIL_OK exactly when the program counts the file as done. A failure of
 * the conversion gives the status that the other calls give for it
 * (QUENDRIL_UNKNOWN_FORMAT, QUENDRIL_WRONG_KIND, QUENDRIL_UNKNOWN_VERSION,
 * QUENDRIL_DAMAGED, QUENDRIL_IMAGE_SIZE, QUENDRIL_CANCELLED, and
 * QUENDRIL_READ_FAILED or QUENDRIL_WRITE_FAILED for the files' reads and
 * writes); memory short, QUENDRIL_OUT_OF_MEMORY; every other failure
 * QUENDRIL_FILE_FAILED: the file cannot be opened or is not a regular file,
 * a name is taken or too long, a move or the -R check fails, the file
 * changed during the call, or -R could not remove the old file ("completed,
 * ..., but unable to remove pic.gif"); a null or empty `path`, an unknown
 * mode, format or flag, QUENDRIL_BAD_ARGUMENT, with nothing touched. The message
 * (quendril_message) is the program's line for the file without its
 * newline, which says where each file is after a failure ("new file changed
 * after publication; old file kept as pic.bak"); "" after a success. A
 * failed file leaves no partial file and its old file in place, unless the
 * message says otherwise. The context's cancel, deadline and progress
 * callback work as for the other calls; its two limits do not apply (the
 * program has none, and the output goes to the disk, not to memory).
 *
 * Threads: calls on different contexts run at once, on different files.
 * Two calls at once that touch the same file (the same path, or one's
 * output the other's input) are the caller's to avoid, as two runs of the
 * program on one file are: neither loses it, and at most one succeeds.
 *
 * Signals: the library installs no handler and blocks no signal. A process
 * that ends during the call, by SIGKILL or a signal it does not handle,
 * leaves what a killed program leaves: at most the partial file, which
 * blocks nothing, beside the old file as it was (or, killed between a
 * conversion's two moves, pic.bak and the finished partial file); the
 * program, which handles SIGINT, SIGTERM, SIGHUP and SIGPIPE, removes its
 * partial file first. The call writes no log; the program's -LOG is its
 * own. */
QUENDRIL_API quendril_status quendril_convert_path(quendril_ctx* ctx, const char* path, quendril_mode mode,
                                                   quendril_format format, unsigned flags);

/* After quendril_convert_path on `ctx`: the whole text that the program
 * prints on its console for the file, from "file pic.gif:" to the line of
 * its result, with the image lines and their percentages (each taken back
 * by five backspaces) as the program shows them; what it prints before the
 * first file and after the last is not included. Ends with a newline.
 * "" after any other call, or when the call gave QUENDRIL_BAD_ARGUMENT.
 * Valid until the next call on `ctx`; cut short when memory is short. */
QUENDRIL_API const char* quendril_path_report(const quendril_ctx* ctx);

/* After quendril_convert_path on `ctx`: the name the output has, as a path
 * like the one given (pic.qnd for pic.gif), when the call gave it one, also
 * when the call then failed (-R could not remove the old file); else null.
 * Valid until the next call on `ctx`. */
QUENDRIL_API const char* quendril_path_output(const quendril_ctx* ctx);

#ifdef __cplusplus
}
#endif

#endif /* QUENDRIL_H */

/*
 * quendril.h - lossless recompression of GIF files, as a library.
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
 *   quendril_compress_fd / quendril_decompress_fd / quendril_convert_fd
 *       the same between two open file descriptors;
 *   quendril_verify    the -R check: does a result give back its original?
 *   quendril_identify  what a buffer holds, without converting it.
 *
 * Results. Every conversion gives a quendril_status; QUENDRIL_OK is 0 and
 * every failure is positive. After a call on a context, quendril_message()
 * gives the text that the program prints for that file, for example
 * "image size out of range (4000x300)" or "unexpected end of file", and ""
 * after a success. A failed call gives no output and owns nothing.
 *
 * Threads. A context is used by one thread at a time; different threads use
 * different contexts, and any number of conversions then run at once: the
 * library has no mutable global state. The functions that take no context
 * (and the calls given a null context) may be called from any thread.
 *
 * Nothing in the library prints, exits, installs signal handlers or opens,
 * names or removes a file. Memory: a context holds about 350 KB of coding
 * records, made once at quendril_create and reused by every call; a call
 * takes memory only for the output it returns (and, with the descriptor form
 * of compression or of a stored copy's conversion, a copy of its input).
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
#define QUENDRIL_VERSION_MINOR 0
#define QUENDRIL_VERSION_PATCH 0
#define QUENDRIL_VERSION_NUMBER \
  (QUENDRIL_VERSION_MAJOR * 10000 + QUENDRIL_VERSION_MINOR * 100 + QUENDRIL_VERSION_PATCH)
#define QUENDRIL_VERSION_STRING "1.0.0"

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
  QUENDRIL_WRONG_KIND = 2,        /* a QND given to compress, or a QND already of the version asked for */
  QUENDRIL_UNKNOWN_VERSION = 3,   /* a QND of a format version this library does not know */
  QUENDRIL_DAMAGED = 4,           /* the data are cut short or damaged; the message says where */
  QUENDRIL_IMAGE_SIZE = 5,        /* an image wider or taller than 3072 pixels, or empty */
  QUENDRIL_READ_FAILED = 6,       /* the input descriptor reported an error */
  QUENDRIL_WRITE_FAILED = 7,      /* the output descriptor reported an error */
  QUENDRIL_OUT_OF_MEMORY = 8,
  QUENDRIL_OUTPUT_LIMIT = 9,      /* the output would pass the context's output limit */
  QUENDRIL_BAD_ARGUMENT = 10,     /* a null pointer with a length, an unknown format, a null output */
  QUENDRIL_CHECK_FAILED = 11      /* quendril_verify: the result does not give back the original */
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

/* The most bytes a call on `ctx` may return, 1 GiB unless set. A damaged or
 * hostile QND can decode to far more than its own size, so a caller that
 * takes data from others sets the limit it can afford; a call whose output
 * would pass it fails with QUENDRIL_OUTPUT_LIMIT. */
#define QUENDRIL_DEFAULT_OUTPUT_LIMIT ((size_t)1 << 30)
QUENDRIL_API void quendril_set_output_limit(quendril_ctx* ctx, size_t limit);

/* Progress, for a caller that shows it. During a conversion the callback is
 * called on the calling thread: once as each image starts
 * (QUENDRIL_EVENT_IMAGE), then with pixels_done = 0 as its pixels start and
 * after every fourth row and the last (QUENDRIL_EVENT_PIXELS). The callback
 * must not call the library with the same context. A null callback (the
 * default) turns progress off. */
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
 * and leaves the buffer empty). */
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

/* The check that the program's -R makes before it removes an old file:
 * QUENDRIL_OK when `result` (made by one of the calls above from `original`)
 * holds the same content: the same bytes for a stored copy or a restored one,
 * else the same descriptors, maps, blocks and pixels once decoded.
 * QUENDRIL_CHECK_FAILED when it does not; the errors of quendril_decompress
 * when either cannot be read. Returns no output. */
QUENDRIL_API quendril_status quendril_verify(quendril_ctx* ctx, const void* original, size_t original_size,
                                             const void* result, size_t result_size);

/* The same conversions between two open file descriptors of the caller's,
 * which the library reads and writes from their current offsets and never
 * closes; both must be in blocking mode. The output is written as it is
 * made, so after a failure it may hold part of a result: the caller
 * discards it. Compression reads the whole input into memory first, since a
 * GIF that would not get smaller is written as a copy of itself; restoring
 * and converting stream, but for a stored copy given to a conversion, which
 * is read whole as a GIF to compress is. QUENDRIL_READ_FAILED and
 * QUENDRIL_WRITE_FAILED tell of a descriptor's errors; the output limit
 * bounds the bytes written. */
QUENDRIL_API quendril_status quendril_compress_fd(quendril_ctx* ctx, int input_fd, int output_fd,
                                                  quendril_format format);
QUENDRIL_API quendril_status quendril_decompress_fd(quendril_ctx* ctx, int input_fd, int output_fd);
QUENDRIL_API quendril_status quendril_convert_fd(quendril_ctx* ctx, int input_fd, int output_fd,
                                                 quendril_format format);

#ifdef __cplusplus
}
#endif

#endif /* QUENDRIL_H */

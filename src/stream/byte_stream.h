// Buffered stream: the only way the conversion reads and writes its data. One
// stream is used in one direction only and gives byte, block and bit access
// over a 16384-byte buffer, plus a logical position. Behind the buffer lies
// one of four things, which matters only at a buffer boundary:
// - a file opened in binary mode (stream_open, stream_attach);
// - an open file descriptor of the caller's, read or written with plain
//   reads and writes and never closed by the stream (stream_on_descriptor);
// - memory: a caller's bytes to read (stream_on_memory), or a block of the
//   stream's own that grows as it is written (stream_on_growing_memory);
// - a caller's function that reads or writes (stream_on_call).
//
// Reads give the value or -1 and do not tell the end of the data from a read
// error; the stream keeps no end-of-file state, so every read at an empty
// buffer asks its source again. Writes give -1 (or a short count) when the full
// buffer could not be emptied; the bytes not taken stay at the front of the
// buffer and are offered again by the next flush. `failed` records why a
// source or target let the stream down, for callers that must tell a read
// error from the end of the data.
//
// The byte and bit operations are inline: their common case touches only the
// record, and the source or target is called (through the *_refill / *_flush
// functions) only at a buffer boundary, with the same result as calling the
// full operation every time.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>

namespace quendril {

inline constexpr std::int32_t STREAM_BUFFER_SIZE = 16384;

// What lies behind the buffer.
enum StreamKind : std::int8_t {
  STREAM_ON_FILE = 0,
  STREAM_ON_DESCRIPTOR = 1,
  STREAM_ON_MEMORY = 2,
  STREAM_ON_CALL = 3,  // a caller's function, read or written as a descriptor is
};

// A caller's source or target (stream_on_call): for an input, reads up to
// `size` bytes into `data` and gives their count, 0 at the end of the data,
// or a negative number on an error; for an output, takes all `size` bytes
// at `data` and gives 0, or a negative number on an error.
using StreamCall = std::int64_t (*)(void* opaque, void* data, std::int64_t size);

// Why a stream's source or target failed it; STREAM_OK while none did.
enum StreamFailure : std::int8_t {
  STREAM_OK = 0,
  STREAM_IO_ERROR = 1,       // the file or descriptor reported an error
  STREAM_OUT_OF_MEMORY = 2,  // a growing block could not grow
  STREAM_OVER_LIMIT = 3,     // a growing block reached its limit
};

struct ByteStream {
  std::FILE* file;         // STREAM_ON_FILE: owned; closed by stream_close
  std::int64_t bytes_moved;  // bytes read from or handed to the source or target so far
  bool writing;            // an output stream, else an input stream
  std::int32_t read_pos;   // input: index of the next byte to deliver
  std::int32_t used;       // input: valid bytes; output: bytes not yet written
  std::int32_t bit_index;  // bits of the current byte already done, 0..7 (a whole word: a
                           // byte-sized store may alias anything, which costs the coder's callers reloads)
  StreamKind kind;
  StreamFailure failed;
  bool memory_borrowed;         // STREAM_ON_MEMORY output: the block is the caller's (stream_on_caller_memory)
  std::int32_t error_number;    // STREAM_IO_ERROR: the system's error number of the failed call, or 0
  std::int32_t descriptor; // STREAM_ON_DESCRIPTOR: not owned
  StreamCall call;         // STREAM_ON_CALL: the caller's function and its argument
  void* call_opaque;
  // STREAM_ON_MEMORY input: the caller's bytes, not owned.
  const std::uint8_t* memory_source;
  std::int64_t memory_source_size;
  // STREAM_ON_MEMORY output: the stream's block, its size and the most it may
  // hold; the bytes written so far are its first bytes_moved.
  std::uint8_t* memory_block;
  std::int64_t memory_capacity;
  std::int64_t byte_limit;        // output on memory or a descriptor: the most bytes it may take;
                                  // input on a descriptor: the most it may give, 0 for no limit
  std::int64_t descriptor_start;  // STREAM_ON_DESCRIPTOR input: where a rewind goes back to
  // Input: while hash_source is set, every byte taken from the source since
  // the stream started (or was last rewound) goes into source_hash, the
  // FNV-1a hash of content_hash_bytes (stream/content_hash.h); bytes_moved counts them. -R compares it
  // with the old file read again before that file is removed. Output: every
  // byte handed to the target goes into source_hash likewise, so that -R
  // can tell the file from exactly what was written to it.
  bool hash_source;
  std::uint64_t source_hash;
  std::uint8_t buffer[STREAM_BUFFER_SIZE];
};

// Opens `name` for binary reading ("rb") or, when `writing` is nonzero, for
// binary writing ("wb", which empties an existing file). Gives null when the
// record cannot be allocated or the file cannot be opened; nothing then stays
// allocated. A new input stream is empty (read_pos = used = 1).
ByteStream* stream_open(const char* name, std::int32_t writing);

// The same over a file the caller has opened already ("rb" or "wb" mode as
// `writing` says); the stream owns it from now on. Gives null, with the file
// still the caller's, when the record cannot be allocated.
ByteStream* stream_attach(std::FILE* file, std::int32_t writing);

// An input stream over the `size` bytes at `data`, which stay the caller's
// and must outlive the stream. Gives null when the record cannot be
// allocated.
ByteStream* stream_on_memory(const std::uint8_t* data, std::int64_t size);

// An output stream into a block of its own that grows as needed, up to
// `limit` bytes; a write beyond that, or a growth that finds no memory, fails
// as a full disk would, with `failed` telling which. Gives null when the
// record cannot be allocated.
ByteStream* stream_on_growing_memory(std::int64_t limit);

// An output stream into `capacity` bytes at `block`, which stay the caller's:
// the bytes written go there, and those beyond the capacity are counted (by
// stream_tell) but dropped, so that a caller learns how much room a whole
// result needs. Up to `limit` bytes are taken in all, as with
// stream_on_growing_memory. Gives null when the record cannot be allocated.
ByteStream* stream_on_caller_memory(std::uint8_t* block, std::int64_t capacity, std::int64_t limit);

// Flushes a growing-memory stream and hands over its block (null when empty
// or when the last flush failed), with the number of bytes in *size. The
// block is the caller's from then on, to give back with release_hook; the
// stream is left empty and can still be closed.
std::uint8_t* stream_take_memory(ByteStream* stream, std::int64_t* size);

// A stream over an open file descriptor of the caller's (which it does not
// close), read from its current offset or written at it. An output takes at
// most `limit` bytes, an input gives at most `limit` bytes (0: no limit),
// failing beyond them with STREAM_OVER_LIMIT (an input finds that out by
// reading one byte more, which is then lost). Gives null when the record
// cannot be allocated.
ByteStream* stream_on_descriptor(std::int32_t descriptor, std::int32_t writing, std::int64_t limit);

// The same over a caller's function (StreamCall above), which a read or
// write of the stream calls only at a buffer boundary, with up to 16384
// bytes: as a descriptor, but for the error number, which is 0. Gives null
// when the record cannot be allocated.
ByteStream* stream_on_call(StreamCall call, void* opaque, std::int32_t writing, std::int64_t limit);

// The bytes that an input stream has read from its source but not yet
// delivered (those its buffer read ahead): gives their count, and their
// first byte in *bytes.
std::int32_t stream_unread(const ByteStream* stream, const std::uint8_t** bytes);

// Puts the offset of an input stream's descriptor just after the bytes the
// stream has delivered, giving back what its buffer read ahead. Gives 0, or
// -1 when the descriptor cannot be positioned (a pipe: the bytes read ahead
// are then gone).
std::int32_t stream_give_back_unread(ByteStream* stream);

// Starts an input stream again at its first byte, for a second read of the
// same data. Gives 0, or -1 when its source cannot be positioned (a pipe).
std::int32_t stream_rewind(ByteStream* stream);

// Writes out what an output stream still buffers, releases the record (and a
// block not taken) and closes an owned file, in every case. Gives 0, or -1
// when bytes remained unwritten or the file could not be closed. Buffered
// input bytes are dropped.
std::int32_t stream_close(ByteStream* stream);

// Logical position: bytes delivered so far (input, read from the start of the
// file) or bytes written so far including the buffered ones (output). Counted
// by the stream itself in 64 bits, so it holds for files of any size. A byte
// of which only some bits are done does not count yet.
std::int64_t stream_tell(const ByteStream* stream);

// Buffer boundary of an input stream: asks the source for up to 16384 bytes.
// When none come (end of data or read error alike) the buffer is left empty
// with read_pos = used = 1.
void stream_refill(ByteStream* stream);

// Buffer boundary of an output stream: hands the buffered bytes to the target in
// one write. Bytes the file did not take move to the front of the buffer and
// `used` keeps counting them, so `used` is 0 exactly when all went out.
void stream_flush(ByteStream* stream);

// Copies up to n bytes into `destination`. Gives n, or fewer when the file
// ended first (0 for an empty file or n = 0).
std::uint32_t stream_read_block(std::uint8_t* destination, std::uint32_t n, ByteStream* stream);

// Appends n bytes from `source`. Gives n when all were taken, or the number
// taken before a flush left bytes unwritten. A remainder that exactly fills
// the buffer is kept there until the next write or the close.
std::uint32_t stream_write_block(const std::uint8_t* source, std::uint32_t n, ByteStream* stream);

// Out-of-line halves of the byte and bit operations below, called only when
// the buffer is used up (input) or full (output).
std::int32_t stream_read_byte_refill(ByteStream* stream);
std::int32_t stream_write_byte_flush(std::int32_t byte, ByteStream* stream);
std::int32_t stream_read_bit_refill(ByteStream* stream);
std::int32_t stream_write_bit_flush(ByteStream* stream, std::int32_t bit);
std::int32_t stream_write_bits_one_by_one(ByteStream* stream, std::uint32_t bits, std::int32_t count);

// The next byte, 0..255, or -1 when the file yields no more.
inline std::int32_t stream_read_byte(ByteStream* stream) {
  if (stream->read_pos != stream->used) return stream->buffer[stream->read_pos++];
  return stream_read_byte_refill(stream);
}

// Appends one byte (only its low 8 bits). Gives the byte value, or -1 when the
// buffer was full and could not be emptied; the byte is then not stored.
inline std::int32_t stream_write_byte(std::int32_t byte, ByteStream* stream) {
  if (stream->used < STREAM_BUFFER_SIZE) {
    stream->buffer[stream->used++] = static_cast<std::uint8_t>(byte);
    return byte & 255;
  }
  return stream_write_byte_flush(byte, stream);
}

// Bit access, least significant bit of each byte first. stream_bit_reset
// starts it at the next whole byte; stream_bit_finish ends it, completing a
// partly written byte with 0 bits or skipping the rest of a partly read one.
// Byte and block access are used only outside such a bracket.
inline void stream_bit_reset(ByteStream* stream) { stream->bit_index = 0; }

inline std::int32_t stream_bit_finish(ByteStream* stream) {
  if (stream->bit_index > 0) {
    if (stream->writing) {
      ++stream->used;
    } else {
      ++stream->read_pos;
    }
  }
  stream->bit_index = 0;
  return 0;
}

// Appends bit 0 of `bit`. Gives 0 or more, or -1 when the buffer was full and
// could not be emptied.
inline std::int32_t stream_write_bit(ByteStream* stream, std::int32_t bit) {
  if (stream->used == STREAM_BUFFER_SIZE) return stream_write_bit_flush(stream, bit);
  std::uint8_t& current = stream->buffer[stream->used];
  if (stream->bit_index == 0) current = 0;
  current = static_cast<std::uint8_t>(current | ((bit & 1) << stream->bit_index));
  if (stream->bit_index == 7) {
    stream->bit_index = 0;
    ++stream->used;
  } else {
    ++stream->bit_index;
  }
  return bit & 1;
}

// The next bit, 0 or 1, or -1 when the file yields no more.
inline std::int32_t stream_read_bit(ByteStream* stream) {
  if (stream->read_pos == stream->used) return stream_read_bit_refill(stream);
  const std::int32_t bit = (stream->buffer[stream->read_pos] >> stream->bit_index) & 1;
  if (stream->bit_index == 7) {
    stream->bit_index = 0;
    ++stream->read_pos;
  } else {
    ++stream->bit_index;
  }
  return bit;
}

// Several bits at once, for the arithmetic coder, which settles a few bits
// per coding step. The same as stream_write_bit / stream_read_bit called for
// each bit in turn, in the same order, with the same results; the common case
// packs them into the buffer in one go, and only near the end of the buffer
// are they taken one by one.
inline constexpr std::int32_t STREAM_MAX_BIT_RUN = 24;
// A run that starts at bit 7 of the current byte still ends within the four
// bytes that stream_write_bits_in_buffer stores as one 32-bit word.
static_assert(7 + STREAM_MAX_BIT_RUN <= 32);

// Appends the `count` low bits of `bits` (0 <= count <= STREAM_MAX_BIT_RUN;
// higher bits must be 0), bit 0 first. Gives 0 or more, or -1 at the first
// bit the stream cannot take (the bits before it stay written).
//
// The bits end at most three bytes past the current one; far enough from the
// end of the buffer (stream_bits_fit_for_write) they all fit without a flush,
// and stream_write_bits_in_buffer puts them there. A caller that has checked
// the room itself takes that half alone.
inline bool stream_bits_fit_for_write(const ByteStream* stream) { return stream->used <= STREAM_BUFFER_SIZE - 4; }

inline void stream_write_bits_in_buffer(ByteStream* stream, std::uint32_t bits, std::int32_t count);

inline std::int32_t stream_write_bits(ByteStream* stream, std::uint32_t bits, std::int32_t count) {
  if (!stream_bits_fit_for_write(stream)) return stream_write_bits_one_by_one(stream, bits, count);
  stream_write_bits_in_buffer(stream, bits, count);
  return 0;
}

inline void stream_write_bits_in_buffer(ByteStream* stream, std::uint32_t bits, std::int32_t count) {
  assert(count >= 0 && count <= STREAM_MAX_BIT_RUN && (bits >> count) == 0);
  assert(stream_bits_fit_for_write(stream));
  std::uint8_t* at = stream->buffer + stream->used;
  // A new byte starts from 0, as stream_write_bit makes it. All four bytes
  // are stored, whatever the count: those past the last bit are 0 and lie
  // beyond `used`, where the next bits overwrite them.
  const std::uint32_t current = stream->bit_index > 0 ? *at : 0u;
  const std::uint32_t word = current | (bits << stream->bit_index);
  at[0] = static_cast<std::uint8_t>(word);
  at[1] = static_cast<std::uint8_t>(word >> 8);
  at[2] = static_cast<std::uint8_t>(word >> 16);
  at[3] = static_cast<std::uint8_t>(word >> 24);
  const std::int32_t filled = stream->bit_index + count;
  stream->used += filled >> 3;
  stream->bit_index = filled & 7;
}

// The bits of a byte in the opposite order, for readers that take the first
// bit of the stream as their most significant one.
struct StreamByteReversal {
  std::uint8_t reversed[256];
};

constexpr StreamByteReversal stream_make_byte_reversal() {
  StreamByteReversal table{};
  for (std::int32_t b = 0; b < 256; ++b) {
    std::int32_t r = 0;
    for (std::int32_t i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
    table.reversed[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}

inline constexpr StreamByteReversal stream_byte_reversal = stream_make_byte_reversal();

std::int32_t stream_read_bits_first_high_one_by_one(ByteStream* stream, std::int32_t count);

// The next `count` bits (0 <= count <= 16) that stream_read_bit would give one
// by one, with the first bit read as the most significant of the `count`
// bits, the order of an arithmetic decoder's code value; -1 when the file
// yields no more before the last of them (the bits before it are then used
// up, as by stream_read_bit). The common case reverses the
// bits ahead before it knows how many it takes, so that only a shift waits on
// `count`; the result and the position are those of the single-bit reads.
//
// As with writing, stream_bits_fit_for_read tells whether the common case
// holds (it reads the four bytes from the current one on, a whole word,
// though 16 bits from the current bit lie within three), and
// stream_read_bits_first_high_in_buffer is that case alone.
inline bool stream_bits_fit_for_read(const ByteStream* stream) { return stream->used - stream->read_pos >= 4; }

inline std::int32_t stream_read_bits_first_high_in_buffer(ByteStream* stream, std::int32_t count);

inline std::int32_t stream_read_bits_first_high(ByteStream* stream, std::int32_t count) {
  if (!stream_bits_fit_for_read(stream)) return stream_read_bits_first_high_one_by_one(stream, count);
  return stream_read_bits_first_high_in_buffer(stream, count);
}

inline std::int32_t stream_read_bits_first_high_in_buffer(ByteStream* stream, std::int32_t count) {
  assert(count >= 0 && count <= 16 && stream_bits_fit_for_read(stream));
  const std::uint8_t* at = stream->buffer + stream->read_pos;
  // The four bytes ahead as one word (one load where words are stored least
  // significant byte first), shifted so that the current bit is bit 0; then
  // its 16 low bits reversed, two bytes through the table.
  const std::uint32_t word = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                             (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
  const std::uint32_t next = word >> stream->bit_index;
  const auto& table = stream_byte_reversal.reversed;
  const std::uint32_t next16 = (static_cast<std::uint32_t>(table[next & 0xFFu]) << 8) | table[(next >> 8) & 0xFFu];
  const std::int32_t taken = stream->bit_index + count;
  stream->read_pos += taken >> 3;
  stream->bit_index = taken & 7;
  return static_cast<std::int32_t>(next16 >> (16 - count));
}

}  // namespace quendril

/*
 * Moves data between the stream's buffer and what lies behind it, and creates, positions and
 * closes streams. The creating functions take a cleared record from new_stream and fill in one
 * source or target. Input passes through stream_refill, which calls read_source; output passes
 * through stream_flush, which calls write_target; these two helpers choose by kind. Both use
 * bytes_moved for memory offsets and limits, and their callers advance it only after the transfer.
 * A failure travels back as a short count, with its reason left in `failed`.
 */
#include "stream/byte_stream.h"

#include <cerrno>
#include <cstring>

#include "common/alloc_hook.h"
#include "stream/content_hash.h"
#include "system/descriptor_io.h"

namespace quendril {

namespace {

// An input stream starts empty; 1 rather than 0 so that the empty state looks
// the same as after a refill that obtained nothing.
void start_empty(ByteStream* stream) {
  stream->bytes_moved = 0;
  // The hash restarts together with bytes_moved, so a second read after a rewind gives a value
  // comparable with the first.
  stream->source_hash = CONTENT_HASH_START;
  stream->read_pos = stream->writing ? 0 : 1;
  stream->used = stream->writing ? 0 : 1;
  stream->bit_index = 0;
}

// A record with nothing behind it yet; each kind fills in its own source or
// target.
ByteStream* new_stream(StreamKind kind, std::int32_t writing) {
  auto* stream = static_cast<ByteStream*>(alloc_hook(sizeof(ByteStream)));
  if (stream == nullptr) return nullptr;
  stream->file = nullptr;
  stream->writing = writing != 0;
  stream->kind = kind;
  stream->failed = STREAM_OK;
  stream->memory_borrowed = false;
  stream->error_number = 0;
  stream->descriptor = -1;
  stream->call = nullptr;
  stream->call_opaque = nullptr;
  stream->memory_source = nullptr;
  stream->memory_source_size = 0;
  stream->memory_block = nullptr;
  stream->memory_capacity = 0;
  stream->byte_limit = 0;
  stream->descriptor_start = -1;
  // Off until a caller sets it. start_empty leaves it alone, so it stays set across a rewind.
  stream->hash_source = false;
  // Must come after `writing` is set, because start_empty chooses the empty state by it.
  start_empty(stream);
  return stream;
}

// Unbuffered stdio: the stream's own buffer is the only one, so a short write
// is seen at the flush that met it, not later at the close.
void bind_file(ByteStream* stream, std::FILE* file) {
  stream->file = file;
  // C allows setvbuf only before any other operation on the file, so a file given to stream_attach
  // must not have been read or written yet.
  std::setvbuf(stream->file, nullptr, _IONBF, 0);
}

// The first block of a growing stream: enough for most results at once.
constexpr std::int64_t FIRST_BLOCK_SIZE = 4 * STREAM_BUFFER_SIZE;

// Makes room for `more` bytes after the first bytes_moved of the block,
// within the limit: doubling it while small, then by an eighth, in place
// where the allocator can (grow_hook), so that a large output holds at most
// an eighth more than its size while it grows. Gives false, with `failed`
// set, when the limit or the memory does not allow it.
constexpr std::int64_t DOUBLING_BELOW = std::int64_t{8} << 20;

// The limit is checked on the bytes needed, not on the rounded capacity. From the first 65536
// bytes the block doubles up to 8 MiB, then goes to 9 MiB and on by eighths. memory_block and
// memory_capacity change only after grow_hook has succeeded.
bool grow_block(ByteStream* stream, std::int64_t more) {
  const std::int64_t needed = stream->bytes_moved + more;
  if (needed <= stream->memory_capacity) return true;
  if (needed > stream->byte_limit) {
    stream->failed = STREAM_OVER_LIMIT;
    return false;
  }
  std::int64_t capacity = stream->memory_capacity > 0 ? stream->memory_capacity : FIRST_BLOCK_SIZE;
  while (capacity < needed) capacity += capacity < DOUBLING_BELOW ? capacity : capacity / 8;
  // Still enough room after this cut, since needed was found to be within the limit above.
  if (capacity > stream->byte_limit) capacity = stream->byte_limit;
  auto* block = static_cast<std::uint8_t*>(grow_hook(stream->memory_block, static_cast<std::size_t>(capacity)));
  if (block == nullptr) {
    stream->failed = STREAM_OUT_OF_MEMORY;
    return false;
  }
  stream->memory_block = block;
  stream->memory_capacity = capacity;
  return true;
}

// A caller's block takes what fits; the rest is counted as written.
std::int64_t write_caller_memory(ByteStream* stream, const std::uint8_t* from, std::int64_t size) {
  if (stream->bytes_moved + size > stream->byte_limit) {
    stream->failed = STREAM_OVER_LIMIT;
    return 0;
  }
  // Negative once the output has outgrown the block. With a capacity of 20000 and full buffers,
  // the first flush keeps 16384 bytes, the second 3616, and the third finds -12768 and keeps none.
  // The full size is returned each time, so stream_flush empties the buffer and the count goes on.
  const std::int64_t room = stream->memory_capacity - stream->bytes_moved;
  const std::int64_t kept = room <= 0 ? 0 : room < size ? room : size;
  if (kept > 0) std::memcpy(stream->memory_block + stream->bytes_moved, from, static_cast<std::size_t>(kept));
  return size;
}

// Up to `size` bytes from the source; 0 at its end or on an error.
std::int64_t read_source(ByteStream* stream, std::uint8_t* into, std::int64_t size) {
  switch (stream->kind) {
    case STREAM_ON_MEMORY: {
      const std::int64_t left = stream->memory_source_size - stream->bytes_moved;
      const std::int64_t got = left < size ? left : size;
      if (got > 0) std::memcpy(into, stream->memory_source + stream->bytes_moved, static_cast<std::size_t>(got));
      return got;
    }
    case STREAM_ON_DESCRIPTOR:
    case STREAM_ON_CALL: {
      const std::int64_t limit = stream->byte_limit;
      std::int64_t wanted = size;
      // With a limit of 20000 and full reads, the first refill gets 16384 bytes and the second
      // asks for 3616. The third has 0 left to ask for and probes with one byte: none means a
      // normal end, one means STREAM_OVER_LIMIT.
      if (limit > 0 && stream->bytes_moved + wanted > limit) wanted = limit - stream->bytes_moved;
      // At the limit, one byte more tells whether the source goes on.
      const bool probe = limit > 0 && wanted == 0;
      // Cleared so that a failure which sets no errno is recorded as 0, not as a number left by an
      // earlier call.
      errno = 0;
      std::int64_t got = stream->kind == STREAM_ON_CALL ? stream->call(stream->call_opaque, into, probe ? 1 : wanted)
                                                        : descriptor_read_some(stream->descriptor, into, probe ? 1 : wanted);
      if (got > (probe ? 1 : wanted)) got = -1;  // a function that claims more than it was given room for
      if (got >= 0 && probe && got > 0) {
        stream->failed = STREAM_OVER_LIMIT;
        return 0;
      }
      if (got >= 0) return got;
      stream->failed = STREAM_IO_ERROR;
      stream->error_number = stream->kind == STREAM_ON_CALL ? 0 : errno;
      return 0;
    }
    default: {
      const std::size_t got = std::fread(into, 1, static_cast<std::size_t>(size), stream->file);
      // A short read that met an error still delivers its bytes. The file's error flag stays set,
      // so a later read that gets nothing records the failure.
      if (got == 0 && std::ferror(stream->file)) {
        stream->failed = STREAM_IO_ERROR;
        stream->error_number = errno;
      }
      return static_cast<std::int64_t>(got);
    }
  }
}

// Hands `size` bytes to the target; gives how many it took.
std::int64_t write_target(ByteStream* stream, const std::uint8_t* from, std::int64_t size) {
  switch (stream->kind) {
    case STREAM_ON_MEMORY:
      if (stream->memory_borrowed) return write_caller_memory(stream, from, size);
      if (!grow_block(stream, size)) return 0;
      std::memcpy(stream->memory_block + stream->bytes_moved, from, static_cast<std::size_t>(size));
      return size;
    case STREAM_ON_DESCRIPTOR: {
      // All or nothing: with a limit of 20000, 16384 bytes moved and 5000 pending, none of the
      // 5000 are handed over, and they stay in the buffer.
      if (stream->bytes_moved + size > stream->byte_limit) {
        stream->failed = STREAM_OVER_LIMIT;
        return 0;
      }
      errno = 0;
      const std::int64_t put = descriptor_write_all_without_sigpipe(stream->descriptor, from, size);
      if (put < size) {
        stream->failed = STREAM_IO_ERROR;
        stream->error_number = errno;
      }
      return put;
    }
    case STREAM_ON_CALL: {
      if (stream->bytes_moved + size > stream->byte_limit) {
        stream->failed = STREAM_OVER_LIMIT;
        return 0;
      }
      // StreamCall has one signature for both directions, hence the cast; an output function must
      // only read the bytes. After an error it counts as having taken nothing, so the next flush
      // offers it the same bytes again.
      if (stream->call(stream->call_opaque, const_cast<std::uint8_t*>(from), size) == 0) return size;
      stream->failed = STREAM_IO_ERROR;
      stream->error_number = 0;
      return 0;
    }
    default: {
      const std::size_t put = std::fwrite(from, 1, static_cast<std::size_t>(size), stream->file);
      if (static_cast<std::int64_t>(put) < size) {
        stream->failed = STREAM_IO_ERROR;
        stream->error_number = errno;
      }
      return static_cast<std::int64_t>(put);
    }
  }
}

}  // namespace

ByteStream* stream_attach(std::FILE* file, std::int32_t writing) {
  ByteStream* stream = new_stream(STREAM_ON_FILE, writing);
  if (stream == nullptr) return nullptr;
  bind_file(stream, file);
  return stream;
}

// The record first: a failed allocation must not leave a new, empty file.
ByteStream* stream_open(const char* name, std::int32_t writing) {
  ByteStream* stream = new_stream(STREAM_ON_FILE, writing);
  if (stream == nullptr) return nullptr;
  std::FILE* file = std::fopen(name, writing ? "wb" : "rb");
  if (file == nullptr) {
    release_hook(stream);
    return nullptr;
  }
  bind_file(stream, file);
  return stream;
}

ByteStream* stream_on_memory(const std::uint8_t* data, std::int64_t size) {
  ByteStream* stream = new_stream(STREAM_ON_MEMORY, 0);
  if (stream == nullptr) return nullptr;
  stream->memory_source = data;
  // A null pointer or a size below 1 becomes an empty source, so read_source never copies from it.
  stream->memory_source_size = data != nullptr && size > 0 ? size : 0;
  return stream;
}

ByteStream* stream_on_growing_memory(std::int64_t limit) {
  ByteStream* stream = new_stream(STREAM_ON_MEMORY, 1);
  if (stream == nullptr) return nullptr;
  // No block is allocated until the first flush. A limit of 0 or less means that the first flush
  // with bytes in it fails.
  stream->byte_limit = limit > 0 ? limit : 0;
  return stream;
}

ByteStream* stream_on_caller_memory(std::uint8_t* block, std::int64_t capacity, std::int64_t limit) {
  ByteStream* stream = new_stream(STREAM_ON_MEMORY, 1);
  if (stream == nullptr) return nullptr;
  stream->memory_borrowed = true;
  stream->memory_block = block;
  // A null block has capacity 0, which makes the stream a pure counter of the bytes written.
  stream->memory_capacity = block != nullptr && capacity > 0 ? capacity : 0;
  stream->byte_limit = limit > 0 ? limit : 0;
  return stream;
}

std::uint8_t* stream_take_memory(ByteStream* stream, std::int64_t* size) {
  stream_flush(stream);
  std::uint8_t* block = nullptr;
  *size = 0;
  // Bytes left in the buffer mean that the block lacks the end of the output, so it is released
  // below instead of being handed over.
  if (stream->used == 0) {
    block = stream->memory_block;
    *size = stream->bytes_moved;
    // Gives up ownership: neither the release below nor the one in stream_close can reach the
    // block any more.
    stream->memory_block = nullptr;
  }
  release_hook(stream->memory_block);
  stream->memory_block = nullptr;
  stream->memory_capacity = 0;
  // Also drops bytes the flush could not place, so a later stream_close gives 0; `failed` still
  // holds the reason.
  start_empty(stream);
  return block;
}

ByteStream* stream_on_descriptor(std::int32_t descriptor, std::int32_t writing, std::int64_t limit) {
  ByteStream* stream = new_stream(STREAM_ON_DESCRIPTOR, writing);
  if (stream == nullptr) return nullptr;
  stream->descriptor = descriptor;
  stream->byte_limit = limit > 0 ? limit : 0;
  // Taken before the first refill moves the offset. A negative value makes stream_rewind and
  // stream_give_back_unread refuse.
  if (!writing) stream->descriptor_start = descriptor_offset(descriptor);
  return stream;
}

ByteStream* stream_on_call(StreamCall call, void* opaque, std::int32_t writing, std::int64_t limit) {
  ByteStream* stream = new_stream(STREAM_ON_CALL, writing);
  if (stream == nullptr) return nullptr;
  stream->call = call;
  stream->call_opaque = opaque;
  stream->byte_limit = limit > 0 ? limit : 0;
  return stream;
}

// The pointer leads into the stream's own buffer, so it holds only until the next refill or the
// close. An output stream gives 0.
std::int32_t stream_unread(const ByteStream* stream, const std::uint8_t** bytes) {
  *bytes = stream->buffer + stream->read_pos;
  return stream->writing || stream->used <= stream->read_pos ? 0 : stream->used - stream->read_pos;
}

std::int32_t stream_give_back_unread(ByteStream* stream) {
  if (stream->kind != STREAM_ON_DESCRIPTOR || stream->writing || stream->descriptor_start < 0) return -1;
  // If the descriptor started at 100 and 10 bytes were delivered, the offset becomes 110, however
  // much was read ahead. The buffer is left as it is, so call this when the stream is done
  // reading.
  return descriptor_seek(stream->descriptor, stream->descriptor_start + stream_tell(stream));
}

std::int32_t stream_rewind(ByteStream* stream) {
  if (stream->kind == STREAM_ON_FILE && std::fseek(stream->file, 0, SEEK_SET) != 0) return -1;
  if (stream->kind == STREAM_ON_DESCRIPTOR &&
      (stream->descriptor_start < 0 || descriptor_seek(stream->descriptor, stream->descriptor_start) != 0))
    return -1;
  // Reached only after any seek has succeeded, so a failed rewind keeps the buffer and position. A
  // memory source needs no seek, because read_source indexes it by bytes_moved.
  start_empty(stream);
  return 0;
}

// Overwrites the buffer from its start, so call it only when everything in it has been delivered.
void stream_refill(ByteStream* stream) {
  stream->read_pos = 0;
  const std::int64_t got = read_source(stream, stream->buffer, STREAM_BUFFER_SIZE);
  stream->used = static_cast<std::int32_t>(got);
  stream->bytes_moved += got;
  if (stream->hash_source && got > 0) stream->source_hash = content_hash_bytes(stream->source_hash, stream->buffer, got);
  if (got == 0) {
    stream->used = 1;
    stream->read_pos = 1;
  }
}

// If the target takes 10000 of 16384 bytes, the other 6384 move to the front and `used` becomes
// 6384.
void stream_flush(ByteStream* stream) {
  if (stream->used == 0) return;
  const std::int64_t pending = stream->used;
  const std::int64_t taken = write_target(stream, stream->buffer, pending);
  // Hashed before the move below, which overwrites the bytes just taken. Only bytes the target
  // accepted count, so those offered again are not hashed twice.
  if (stream->hash_source && taken > 0) {
    stream->source_hash = content_hash_bytes(stream->source_hash, stream->buffer, taken);
  }
  if (taken > 0 && taken < pending) {
    std::memmove(stream->buffer, stream->buffer + taken, static_cast<std::size_t>(pending - taken));
  }
  stream->used -= static_cast<std::int32_t>(taken);
  stream->bytes_moved += taken;
}

std::int32_t stream_read_byte_refill(ByteStream* stream) {
  stream_refill(stream);
  if (stream->read_pos == stream->used) return -1;
  return stream->buffer[stream->read_pos++];
}

std::int32_t stream_write_byte_flush(std::int32_t byte, ByteStream* stream) {
  stream_flush(stream);
  // A partial flush has made room, yet the byte is refused, so the caller learns of the failure at
  // once.
  if (stream->used != 0) return -1;
  stream->buffer[0] = static_cast<std::uint8_t>(byte);
  stream->used = 1;
  return byte & 255;
}

std::int32_t stream_read_bit_refill(ByteStream* stream) {
  stream_refill(stream);
  if (stream->read_pos == stream->used) return -1;
  // read_pos stays at 0 until bit 7 has been read or stream_bit_finish skips the rest of the byte.
  stream->bit_index = 1;
  return stream->buffer[0] & 1;
}

std::int32_t stream_write_bit_flush(ByteStream* stream, std::int32_t bit) {
  stream_flush(stream);
  if (stream->used != 0) return -1;
  // Stores the whole byte, clearing the seven higher bits that stream_write_bit later fills with
  // OR. `used` stays 0 until the byte is complete.
  stream->buffer[0] = static_cast<std::uint8_t>(bit & 1);
  stream->bit_index = 1;
  return bit & 1;
}

std::int32_t stream_write_bits_one_by_one(ByteStream* stream, std::uint32_t bits, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (stream_write_bit(stream, static_cast<std::int32_t>(bits >> i) & 1) < 0) return -1;
  }
  return 0;
}

// Each new bit pushes the earlier ones up: reading 1, 1, 0 gives 1, 3, then 6.
std::int32_t stream_read_bits_first_high_one_by_one(ByteStream* stream, std::int32_t count) {
  std::int32_t bits = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t bit = stream_read_bit(stream);
    if (bit < 0) return -1;
    bits = 2 * bits + bit;
  }
  return bits;
}

// Each round empties the buffer into the destination before refilling it. The last part is copied
// without a refill, so a request that exactly uses up the buffer does not touch the source.
std::uint32_t stream_read_block(std::uint8_t* destination, std::uint32_t n, ByteStream* stream) {
  std::uint32_t delivered = 0;
  while (n - delivered > static_cast<std::uint32_t>(stream->used - stream->read_pos)) {
    const auto buffered = static_cast<std::uint32_t>(stream->used - stream->read_pos);
    if (buffered > 0) std::memcpy(destination + delivered, stream->buffer + stream->read_pos, buffered);
    delivered += buffered;
    stream_refill(stream);
    if (stream->read_pos == stream->used) return delivered;
  }
  const std::uint32_t rest = n - delivered;
  if (rest > 0) std::memcpy(destination + delivered, stream->buffer + stream->read_pos, rest);
  stream->read_pos += static_cast<std::int32_t>(rest);
  return n;
}

// With 1000 bytes buffered and n = 20000, 15384 bytes fill the buffer, it is flushed, and the last
// 4616 stay buffered. After a failed flush the count includes bytes still waiting in the buffer,
// so a caller must not send those again.
std::uint32_t stream_write_block(const std::uint8_t* source, std::uint32_t n, ByteStream* stream) {
  std::uint32_t taken = 0;
  while (n - taken > static_cast<std::uint32_t>(STREAM_BUFFER_SIZE - stream->used)) {
    const auto room = static_cast<std::uint32_t>(STREAM_BUFFER_SIZE - stream->used);
    if (room > 0) std::memcpy(stream->buffer + stream->used, source + taken, room);
    taken += room;
    stream->used = STREAM_BUFFER_SIZE;
    stream_flush(stream);
    if (stream->used != 0) return taken;
  }
  const std::uint32_t rest = n - taken;
  if (rest > 0) std::memcpy(stream->buffer + stream->used, source + taken, rest);
  stream->used += static_cast<std::int32_t>(rest);
  return n;
}

// For input, what was read ahead is subtracted: after two full refills with read_pos at 100, 32768
// - 16284 gives 16484.
std::int64_t stream_tell(const ByteStream* stream) {
  if (stream->writing) return stream->bytes_moved + stream->used;
  return stream->bytes_moved - (stream->used - stream->read_pos);
}

// A byte still being filled by bit writes is not in `used`, so stream_bit_finish must come first
// or its bits are lost.
std::int32_t stream_close(ByteStream* stream) {
  std::int32_t result = 0;
  if (stream->writing) {
    stream_flush(stream);
    if (stream->used != 0) result = -1;
  }
  // Saved because the record is released before the file is closed.
  std::FILE* file = stream->file;
  if (!stream->memory_borrowed) release_hook(stream->memory_block);
  release_hook(stream);
  if (file != nullptr && std::fclose(file) == -1) return -1;
  return result;
}

}  // namespace quendril

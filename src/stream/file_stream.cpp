/*
 * Moves bytes and bits between a caller and a stdio file through one buffer held in each
 * FileStream. In a reading stream, the bytes from read_pos up to used are still to be delivered,
 * and stream_refill replaces them; in a writing stream, the first used bytes wait for
 * stream_flush. Neither of these two returns a result: read_pos equal to used after a refill means
 * no data, and a used other than 0 after a flush means the file did not take everything.
 * file_bytes counts what has passed to or from the file.
 */
#include "stream/file_stream.h"

#include <cstring>

#include "common/alloc_hook.h"

namespace {

// An input stream starts empty; 1 rather than 0 so that the empty state looks
// the same as after a refill that obtained nothing.
void start_empty(FileStream* stream) {
  stream->file_bytes = 0;
  stream->read_pos = stream->writing ? 0 : 1;
  stream->used = stream->writing ? 0 : 1;
  stream->bit_index = 0;
}

// Unbuffered stdio: the stream's own buffer is the only one, so a short write
// is seen at the flush that met it, not later at the close.
void start_stream(FileStream* stream, std::FILE* file, std::int32_t writing) {
  stream->file = file;
  // setvbuf is valid only before the first operation on the file, so a file given to stream_attach
  // must not have been read or written yet.
  std::setvbuf(stream->file, nullptr, _IONBF, 0);
  stream->writing = writing;
  start_empty(stream);
}

}  // namespace

FileStream* stream_attach(std::FILE* file, std::int32_t writing) {
  auto* stream = static_cast<FileStream*>(alloc_hook(sizeof(FileStream)));
  // On this failure the file stays open and remains the caller's; after success stream_close
  // closes it.
  if (stream == nullptr) return nullptr;
  start_stream(stream, file, writing);
  return stream;
}

// The record first: a failed allocation must not leave a new, empty file.
FileStream* stream_open(const char* name, std::int32_t writing) {
  auto* stream = static_cast<FileStream*>(alloc_hook(sizeof(FileStream)));
  if (stream == nullptr) return nullptr;
  std::FILE* file = std::fopen(name, writing ? "wb" : "rb");
  if (file == nullptr) {
    release_hook(stream);
    return nullptr;
  }
  start_stream(stream, file, writing);
  return stream;
}

std::int32_t stream_rewind(FileStream* stream) {
  // A failed seek leaves the buffer and the count as they were. After a successful one, buffered
  // bytes are dropped, not flushed.
  if (std::fseek(stream->file, 0, SEEK_SET) != 0) return -1;
  start_empty(stream);
  return 0;
}

// Overwrites the buffer from its start, so all unread bytes must have been taken out before. The
// end of the file and a read error look the same afterwards.
void stream_refill(FileStream* stream) {
  stream->read_pos = 0;
  const std::size_t got = std::fread(stream->buffer, 1, STREAM_BUFFER_SIZE, stream->file);
  stream->used = static_cast<std::int32_t>(got);
  stream->file_bytes += static_cast<std::int64_t>(got);
  if (got == 0) {
    stream->used = 1;
    stream->read_pos = 1;
  }
}

void stream_flush(FileStream* stream) {
  if (stream->used == 0) return;
  const auto pending = static_cast<std::size_t>(stream->used);
  const std::size_t taken = std::fwrite(stream->buffer, 1, pending, stream->file);
  // After a short write the rest moves to the front, to go first next time: with 10 pending and 4
  // taken, bytes 4 to 9 move to 0 to 5 and used becomes 6.
  if (taken > 0 && taken < pending) {
    std::memmove(stream->buffer, stream->buffer + taken, pending - taken);
  }
  stream->used -= static_cast<std::int32_t>(taken);
  stream->file_bytes += static_cast<std::int64_t>(taken);
}

std::int32_t stream_read_byte_refill(FileStream* stream) {
  stream_refill(stream);
  if (stream->read_pos == stream->used) return -1;
  return stream->buffer[stream->read_pos++];
}

std::int32_t stream_write_byte_flush(std::int32_t byte, FileStream* stream) {
  stream_flush(stream);
  if (stream->used != 0) return -1;
  stream->buffer[0] = static_cast<std::uint8_t>(byte);
  stream->used = 1;
  // Masked so that success is never negative: a byte passed as -1 comes back as 255.
  return byte & 255;
}

std::int32_t stream_read_bit_refill(FileStream* stream) {
  stream_refill(stream);
  if (stream->read_pos == stream->used) return -1;
  // read_pos stays on this byte, since seven of its bits are still unread.
  stream->bit_index = 1;
  return stream->buffer[0] & 1;
}

std::int32_t stream_write_bit_flush(FileStream* stream, std::int32_t bit) {
  stream_flush(stream);
  if (stream->used != 0) return -1;
  // Storing the whole byte clears the seven bits not written yet. used stays 0, so a flush does
  // not yet count this byte.
  stream->buffer[0] = static_cast<std::uint8_t>(bit & 1);
  stream->bit_index = 1;
  return bit & 1;
}

// Lowest bit first: bits 6 with count 3 writes 0, 1, 1. On failure the bits already written stay
// in the stream.
std::int32_t stream_write_bits_one_by_one(FileStream* stream, std::uint32_t bits, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (stream_write_bit(stream, static_cast<std::int32_t>(bits >> i) & 1) < 0) return -1;
  }
  return 0;
}

// Reads in the order the writer above uses: 0, 1, 1 gives 0 + 2 + 4 = 6. A count above 31 could
// set the sign bit and look like the failure value.
std::int32_t stream_read_bits_one_by_one(FileStream* stream, std::int32_t count) {
  std::int32_t bits = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t bit = stream_read_bit(stream);
    if (bit < 0) return -1;
    bits |= bit << i;
  }
  return bits;
}

std::int32_t stream_read_bits_first_high_one_by_one(FileStream* stream, std::int32_t count) {
  std::int32_t bits = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t bit = stream_read_bit(stream);
    if (bit < 0) return -1;
    // The first bit read ends up highest: 0, 1, 1 gives 0, then 1, then 3.
    bits = 2 * bits + bit;
  }
  return bits;
}

std::uint32_t stream_read_block(std::uint8_t* destination, std::uint32_t n, FileStream* stream) {
  std::uint32_t delivered = 0;
  while (n - delivered > static_cast<std::uint32_t>(stream->used - stream->read_pos)) {
    const auto buffered = static_cast<std::uint32_t>(stream->used - stream->read_pos);
    if (buffered > 0) std::memcpy(destination + delivered, stream->buffer + stream->read_pos, buffered);
    delivered += buffered;
    stream_refill(stream);
    // The data ended early, so the count returned is below n.
    if (stream->read_pos == stream->used) return delivered;
  }
  const std::uint32_t rest = n - delivered;
  if (rest > 0) std::memcpy(destination + delivered, stream->buffer + stream->read_pos, rest);
  stream->read_pos += static_cast<std::int32_t>(rest);
  return n;
}

std::uint32_t stream_write_block(const std::uint8_t* source, std::uint32_t n, FileStream* stream) {
  std::uint32_t taken = 0;
  // A block that exactly fills the buffer does not enter the loop; it stays buffered until a later
  // call flushes it.
  while (n - taken > static_cast<std::uint32_t>(STREAM_BUFFER_SIZE - stream->used)) {
    const auto room = static_cast<std::uint32_t>(STREAM_BUFFER_SIZE - stream->used);
    if (room > 0) std::memcpy(stream->buffer + stream->used, source + taken, room);
    taken += room;
    stream->used = STREAM_BUFFER_SIZE;
    stream_flush(stream);
    // The count covers bytes copied into the buffer, some of which may not have reached the file.
    if (stream->used != 0) return taken;
  }
  const std::uint32_t rest = n - taken;
  if (rest > 0) std::memcpy(stream->buffer + stream->used, source + taken, rest);
  stream->used += static_cast<std::int32_t>(rest);
  return n;
}

std::int64_t stream_tell(const FileStream* stream) {
  if (stream->writing) return stream->file_bytes + stream->used;
  // With 100 bytes read from the file and read_pos at 30, 70 are undelivered and the position is
  // 30.
  return stream->file_bytes - (stream->used - stream->read_pos);
}

std::int32_t stream_close(FileStream* stream) {
  std::int32_t result = 0;
  if (stream->writing) {
    stream_flush(stream);
    if (stream->used != 0) result = -1;
  }
  // The file pointer is taken out before the record holding it is released. Both are given up even
  // when the flush failed.
  std::FILE* file = stream->file;
  release_hook(stream);
  if (std::fclose(file) == -1) return -1;
  return result;
}

// Plain reads and writes on a caller's open file descriptor, for the streams
// that work on one. Interrupted calls are made again.
//
// descriptor_read_some reads up to `size` bytes: gives the count, 0 at the
// end of the data, -1 on an error. descriptor_write_all writes `size` bytes
// and gives how many were written before an error (all of them on success);
// descriptor_write_text writes a text's `length` bytes so and gives whether
// all went (safe in a signal handler).
// descriptor_offset gives the descriptor's file offset, or -1 where it has
// none (a pipe, a socket); descriptor_seek moves it back to `offset` and
// gives 0, or -1.
//
// descriptor_write_all_without_sigpipe writes as descriptor_write_all, where
// a pipe or socket whose reader has gone must fail with EPIPE and not end
// the process: a library's caller may keep SIGPIPE at its default action.
// SIGPIPE is blocked on the calling thread for the write (a pipe cannot take
// MSG_NOSIGNAL), the one that the failed write raised is taken back unless
// one was pending already (it is the caller's then), and the thread's mask
// is restored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quendril {

std::int64_t descriptor_read_some(std::int32_t descriptor, std::uint8_t* buffer, std::int64_t size);
std::int64_t descriptor_write_all(std::int32_t descriptor, const std::uint8_t* data, std::int64_t size);
bool descriptor_write_text(std::int32_t descriptor, const char* text, std::size_t length);
std::int64_t descriptor_write_all_without_sigpipe(std::int32_t descriptor, const std::uint8_t* data, std::int64_t size);
std::int64_t descriptor_offset(std::int32_t descriptor);
std::int32_t descriptor_seek(std::int32_t descriptor, std::int64_t offset);

}  // namespace quendril

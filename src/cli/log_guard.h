// The log's guard: the log is appended to only when it is a regular file
// that is none of the files the run converts or makes, and no write to it
// ever waits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quendril {

// The log must never be one of the run's files, whatever names lead to it.
// log_guard_room takes room for the files of a run of `files` names (0, or
// -1 when memory is short: the log is then never written); log_guard_from
// adds the file under `name`, when there is one. From then on every input
// opened and every output made is added too (log_guard_add, which the
// program gives each conversion's file-safety record as its watcher).
std::int32_t log_guard_room(std::int32_t files);
void log_guard_from(const char* name);
void log_guard_add(std::uint64_t device, std::uint64_t inode);

// Appends `length` bytes of `text` to the log `name`, which is opened for
// this call alone without ever waiting (a FIFO is never waited on) and never
// created through a symbolic link. Does nothing when it cannot be opened, is
// no regular file, or is one of the run's files, or is a symbolic link that
// the kernel's protected-symlinks rule would refuse to follow (in a sticky
// directory writable by all, owned by neither the process's user nor the
// directory's owner), whatever the system's setting. Gives 0, or -1 when the
// text could not be written whole (a file system that refuses appends, a
// full disk) or the system failed to open the log (an I/O error, a full or
// read-only file system).
std::int32_t log_guard_append(const char* name, const char* text, std::size_t length);

// For the interruption handler alone (async-signal-safe): appends the line
// to the log `name` when it is still the log that the last append checked,
// found again by name without waiting and without creating anything.
void log_guard_tell_interruption(const char* name, const char* line, std::size_t length);

}  // namespace quendril

// File safety: the operating-system calls that keep a conversion from losing,
// overwriting, exposing or half-writing a file. This is the program's only
// module that goes beyond the standard library (POSIX, and renameat2 on
// Linux where the file system has it).
//
// The rules it serves:
// - an output is written under a partial name beside its final name and is
//   given the final name only once complete, by a move that never replaces an
//   existing file;
// - a name under which anything exists (a file of any permissions, a
//   directory, a FIFO, a symbolic link, dangling or not) is taken;
// - only regular files are read, so a second read of the same input (the
//   stored copy, the -R check) sees the same bytes, and no read blocks;
// - on SIGINT, SIGTERM, SIGHUP and SIGPIPE the partial output is removed, a
//   line tells of the interruption, and the program ends by the signal;
//   SIGXFSZ is ignored, so a write past a file-size limit just fails.
#pragma once

#include <cstdint>
#include <cstdio>

// What an output takes over from its input file.
struct FileFacts {
  std::uint32_t mode;  // permission bits, set-id and sticky bits included
  std::uint32_t owner;
  std::uint32_t group;
  std::int64_t size;
  std::int64_t access_seconds, access_nanoseconds;
  std::int64_t modify_seconds, modify_nanoseconds;
};

// Results of safe_open_input besides a file.
inline constexpr std::int32_t SAFE_UNABLE_TO_OPEN = -1;
inline constexpr std::int32_t SAFE_NOT_REGULAR = -2;

// Opens `name` for binary reading when it is a regular file (a symbolic link
// to one is followed) and fills `facts`. Gives null and stores
// SAFE_UNABLE_TO_OPEN or SAFE_NOT_REGULAR in `why` otherwise. Never waits: a
// FIFO without a writer is refused at once.
std::FILE* safe_open_input(const char* name, FileFacts* facts, std::int32_t* why);

// 1 when something exists under `name`, of whatever kind and permissions, or
// when that cannot be told; 0 only when the name is certainly free.
std::int32_t safe_name_taken(const char* name);

// Creates a new, empty file beside `final_name`, readable and writable by the
// owner alone, under the name `final_name` + ".partial-" + six random
// characters, and opens it for binary writing. The name is remembered, so
// that an interruption removes the file, until safe_forget_partial or
// safe_remove_partial. Gives null when the file cannot be made.
std::FILE* safe_create_partial(const char* final_name);

// The name of the partial file made last, while it is remembered; else null.
const char* safe_partial_name();

// Removes the partial file and forgets its name.
void safe_remove_partial();

// Gives the partial file its final name with safe_move_new and, on success,
// forgets the partial name. Gives 0, or -1 (errno EEXIST when the final name
// was taken meanwhile).
std::int32_t safe_publish_partial(const char* final_name);

// Moves `from` to `to` unless something exists under `to`, as one step that
// another process cannot come between: renameat2 with RENAME_NOREPLACE, or
// where that is missing a hard link and the removal of the old name. Gives 0,
// or -1 with errno set (EEXIST when `to` is taken).
std::int32_t safe_move_new(const char* from, const char* to);

// Gives an output file, open for writing, the permission bits, times and, as
// far as the process may set them, the owner and group of its input. When the
// owner or group cannot be kept, the set-user-id and set-group-id bits are
// dropped. Gives 0, or -1 when the mode or the times could not be set.
std::int32_t safe_copy_facts(std::FILE* file, const FileFacts* facts);

// Puts a file's data, or the entries of the directory holding `name`, on the
// disk. Gives 0, or -1.
std::int32_t safe_sync_file(std::FILE* file);
std::int32_t safe_sync_directory_of(const char* name);

// The signals are held back while a file changes names, so that an
// interruption finds either the old state or the new one. Holds nest: the
// signals come through at the release that matches the first hold.
void safe_hold_signals();
void safe_release_signals();

// Installs the interruption handling described above. `log_file` (or null)
// receives the interruption line too.
void safe_install_signal_handlers(const char* log_file);

// Tells the interruption handler whether a file's line is open on the console
// and in the log, so that its interruption line completes that line.
void safe_note_file_in_progress(std::int32_t in_progress);

// Plain reads and writes on a caller's open file descriptor, for the streams
// that work on one. Interrupted calls are made again.
//
// safe_read_some reads up to `size` bytes: gives the count, 0 at the end of
// the data, -1 on an error. safe_write_all writes `size` bytes and gives how
// many were written before an error (all of them on success).
// safe_descriptor_offset gives the descriptor's file offset, or -1 where it
// has none (a pipe, a socket); safe_seek_descriptor moves it back to `offset`
// and gives 0, or -1.
std::int64_t safe_read_some(std::int32_t descriptor, std::uint8_t* buffer, std::int64_t size);
std::int64_t safe_write_all(std::int32_t descriptor, const std::uint8_t* data, std::int64_t size);
std::int64_t safe_descriptor_offset(std::int32_t descriptor);
std::int32_t safe_seek_descriptor(std::int32_t descriptor, std::int64_t offset);

// A helper thread of the conversion. It starts with the interruption signals
// above blocked, so that their handler runs on a thread of the program's own
// and never on a helper in the middle of its work; SIGPIPE alone, which the
// system aims at the thread whose write failed, stays open on it. safe_start_thread gives 0, or -1 when
// the system cannot start another thread (the caller then works on alone);
// safe_join_thread waits for a started thread's function to return. The
// record must stay in place while the thread runs.
struct SafeThread {
  std::uint64_t handle;
  void (*run)(void*);
  void* argument;
};
std::int32_t safe_start_thread(SafeThread* thread, void (*run)(void*), void* argument);
void safe_join_thread(SafeThread* thread);

// A place where one thread of a conversion sleeps until another wakes it: a
// mutex and a condition variable, in storage of the caller's (the program
// loads no C++ runtime library, whose std::mutex and std::condition_variable
// would bring one in). safe_sleep_wait is called with the lock held, gives
// it up while it sleeps and holds it again when it returns, which may be
// without a wake: the caller looks again at what it waits for.
struct SafeSleep {
  std::uint64_t storage[16];
};
void safe_sleep_init(SafeSleep* sleep);
void safe_sleep_destroy(SafeSleep* sleep);
void safe_sleep_lock(SafeSleep* sleep);
void safe_sleep_unlock(SafeSleep* sleep);
void safe_sleep_wait(SafeSleep* sleep);
void safe_sleep_wake(SafeSleep* sleep);

// How many of the machine's processors have nothing to run at this moment,
// as far as the system tells: on Linux the processors online less the
// threads that can run (the caller's own included), from /proc/loadavg; 0
// when every processor is taken, -1 when the system does not tell. A
// second thread of a conversion only helps where this is above 0.
std::int32_t safe_idle_processors();

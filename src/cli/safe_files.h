// File safety: the operating-system calls that keep a conversion from losing,
// overwriting, exposing or half-writing a file: POSIX, and renameat2 on Linux where the file system
// has it. They are the program's alone, since the library publishes no file.
//
// The rules it serves:
// - an output is written under a partial name beside its final name and is
//   given the final name only once complete, by a move that never replaces an
//   existing file, even where the file system has neither RENAME_NOREPLACE
//   nor hard links (FAT, exFAT);
// - everything a conversion does to names happens in the input's directory,
//   through one descriptor of it opened with the input, so a directory
//   renamed meanwhile takes the whole conversion with it;
// - an old file is moved or removed only while its name still leads to the
//   very file that was read, unchanged since it was opened; -R removes it
//   only while it still holds, read again, the bytes that were converted,
//   and while the new file under its name is still the one checked, with
//   the bytes checked;
// - a name under which anything exists (a file of any permissions, a
//   directory, a FIFO, a symbolic link, dangling or not) is taken;
// - only regular files are read, so a second read of the same input (the
//   stored copy, the -R check) sees the same bytes, and no read blocks;
// - on SIGINT, SIGTERM, SIGHUP and SIGPIPE the partial output is removed
//   (cli/signals.h says the rest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quendril {

// What an output takes over from its input file, and which file that was.
struct FileFacts {
  std::uint32_t mode;  // permission bits, set-id and sticky bits included
  std::uint32_t owner;
  std::uint32_t group;
  std::int64_t size;
  std::int64_t access_seconds, access_nanoseconds;
  std::int64_t modify_seconds, modify_nanoseconds;
  // Which file was read and how it stood then: the checks before the old
  // file is moved or removed compare with these.
  std::uint64_t device, inode;
  std::int64_t change_seconds, change_nanoseconds;
};

// One conversion's file safety: its directory, its partial file, the old file
// taken away by -R and the descriptor of the checked output. A run over
// many files has one per worker, each with its own hold (cli/signals.h), so
// that an interruption removes the partial file of every conversion in
// flight. safe_file_create gives null when memory is short;
// safe_file_destroy ends the file in hand first.
struct SafeFile;
SafeFile* safe_file_create();
void safe_file_destroy(SafeFile* f);
struct SignalHold* safe_file_hold(SafeFile* f);

// Results of safe_open_input besides a file.
inline constexpr std::int32_t SAFE_UNABLE_TO_OPEN = -1;
inline constexpr std::int32_t SAFE_NOT_REGULAR = -2;

// Results of the checked moves and removals of an input besides 0 and -1:
// the name no longer leads to the file that was read, or that file has
// changed since it was opened. SAFE_CHANGED: whatever is there now is back
// under its name (or never left it); SAFE_CHANGED_ASIDE: it could not be put
// back and stays under the other name.
inline constexpr std::int32_t SAFE_CHANGED = -2;
inline constexpr std::int32_t SAFE_CHANGED_ASIDE = -3;

// Opens `name` for binary reading when it is a regular file (a symbolic link
// to one is followed) and fills `facts`. Gives null and stores
// SAFE_UNABLE_TO_OPEN or SAFE_NOT_REGULAR in `why` otherwise. Never waits: a
// FIFO without a writer is refused at once.
//
// Opens the directory holding `name` too, for everything the conversion of
// this file does to names, until safe_end_file. Output, backup and private
// names given later are taken as names in that directory (their directory
// part is not looked at). When the directory cannot be opened the input is
// still given; the output then cannot be made.
std::FILE* safe_open_input(SafeFile* f, const char* name, FileFacts* facts, std::int32_t* why);

// Closes the directory of the file just converted.
void safe_end_file(SafeFile* f);

// 1 when something exists under `name`, of whatever kind and permissions, or
// when that cannot be told; 0 only when the name is certainly free;
// SAFE_NAME_TOO_LONG when the system takes no such name.
inline constexpr std::int32_t SAFE_NAME_TOO_LONG = 2;
std::int32_t safe_name_taken(const char* name);

// Creates a new, empty file beside `final_name`, readable and writable by the
// owner alone, under the name `final_name` + ".partial-" + six random
// characters, and opens it for binary writing. Where that would pass the
// directory's limit on the length of a name, as much of the final name is
// kept as fits (never half a UTF-8 character). The name is remembered, so
// that an interruption removes the file, until safe_publish_partial or
// safe_remove_partial. Gives null when the file cannot be made.
std::FILE* safe_create_partial(SafeFile* f, const char* final_name);

// Removes the partial file and forgets its name. Gives 0, or -1 when it
// could not be removed; its path in the file's directory then goes to
// *left, when given.
std::int32_t safe_remove_partial(SafeFile* f, const char** left = nullptr);

// Forgets the partial file's name without removing it: the file stays, under
// the path given back, as a conversion's only copy of what it read.
const char* safe_keep_partial(SafeFile* f);

// Gives the partial file its final name by a move that never replaces a
// file and, on success, forgets the partial name. Gives 0, or -1 (errno
// EEXIST when the final name was taken meanwhile).
//
// The move is renameat2 with RENAME_NOREPLACE; where the file system lacks
// it, a hard link and the removal of the old name; where it lacks both, the
// final name is first reserved by creating an empty file there exclusively,
// and the move goes over that reservation only while it is still the same
// empty file. A run killed at that instant leaves at most that empty file.
std::int32_t safe_publish_partial(SafeFile* f, const char* final_name);

// 1 when the open input still holds what it held when opened but `name` no
// longer leads to it (another file took the name, or it was moved or
// removed): the finished output is then the only copy of what was read.
std::int32_t safe_input_replaced(const SafeFile* f, std::FILE* input, const FileFacts* facts, const char* name);

// The output as it was checked, for -R: safe_keep_output takes a second
// descriptor of the finished partial file and its facts (device, inode,
// size, times); safe_check_descriptor gives a new descriptor for reading it
// back from its start, opened by the partial name and checked to be that
// same file (FUSE file systems may give the writer's own descriptor stale
// bytes), to give back with safe_close_descriptor; safe_note_output_hash
// takes the hash of the bytes the check read, all of the file. safe_output_held then tells whether the
// partial name (`final_name` null) or the final name still leads to that
// file with that content: before the publication its times are unchanged
// to the nanosecond, after it (a move changes the change time) its size and
// modification time, and the bytes read again through the descriptor give
// the same hash, which holds also where writes change no time (FAT); the
// name and the times are looked at again once the bytes are read, so that
// nothing done during the read passes. It gives 1 when so, 0 when not, and -1 when the system could not tell (an
// I/O error). The descriptor goes with safe_end_file.
std::int32_t safe_keep_output(SafeFile* f, std::FILE* file);
std::int32_t safe_check_descriptor(const SafeFile* f);
void safe_close_descriptor(std::int32_t descriptor);
void safe_note_output_hash(SafeFile* f, std::uint64_t hash, std::int64_t bytes);
std::int32_t safe_output_held(const SafeFile* f, const char* final_name);

// 1 when the open input holds what it held when opened (the same size and
// modification time), else 0: a file rewritten in place during the
// conversion, whose output may mix old and new bytes.
std::int32_t safe_input_unchanged(std::FILE* input, const FileFacts* facts);

// Moves the input from `from` to `to` without replacing anything, when `from`
// still leads to the open `input` and it is unchanged; the move's own change
// of the change time is taken into `facts`. Gives 0; -1 with errno set when
// it cannot be moved (EEXIST: `to` is taken), the file staying under `from`;
// SAFE_CHANGED or SAFE_CHANGED_ASIDE (under `to`).
std::int32_t safe_move_input(SafeFile* f, std::FILE* input, FileFacts* facts, const char* from, const char* to);

// -R: takes the input away from `name` to a private name beside it,
// name + ".removing-" + six random characters (shortened like a partial
// name), checks there that it is the open `input`, unchanged, and keeps it
// there for safe_remove_taken. Gives 0; -1 when it cannot be moved (it keeps
// its name); SAFE_CHANGED or SAFE_CHANGED_ASIDE (under the private name, see
// safe_taken_name).
std::int32_t safe_take_input_away(SafeFile* f, std::FILE* input, FileFacts* facts, const char* name);

// The path of the private name of the last safe_take_input_away.
const char* safe_taken_name(const SafeFile* f);

// Puts the file taken away back under its name. Gives 0, or -1 when it
// stays under its private name.
std::int32_t safe_put_taken_back(SafeFile* f);

// Removes the file taken away, first opened again by its private name and
// checked to be the input (`facts`), and keeps it open: its bytes stay
// readable after the removal for safe_removed_holds and
// safe_put_removed_back, until safe_end_file. Gives 0; -1 when it cannot be
// removed and is back under its name; -2 when it cannot be removed and stays
// under its private name.
std::int32_t safe_remove_taken(SafeFile* f, const FileFacts* facts);

// 1 when the removed old file, read through the descriptor held across its
// removal, is the input (device, inode and size) and its first `bytes` bytes
// give `hash` (what the conversion read of it, in content_hash_bytes): a
// check of the content that holds on every file system, even where a write
// changes no time, and that no other process can come between once the
// name is gone. 0 otherwise, or when it cannot be read.
std::int32_t safe_removed_holds(const SafeFile* f, const FileFacts* facts, std::int64_t bytes, std::uint64_t hash);

// Writes the removed old file's bytes, as they are now, back from the held
// descriptor into a new file under the private name, with the input's mode
// and times, on the disk, then moves it to its own name unless that is
// taken. Gives 0 (under its name), 1 (under the private name, see
// safe_taken_name), or -1 when it could not be written.
std::int32_t safe_put_removed_back(SafeFile* f, const FileFacts* facts);

// Gives an output file, open for writing, the permission bits, times and, as
// far as the process may set them, the owner and group of its input. When the
// owner or group cannot be kept, the set-user-id and set-group-id bits are
// dropped. Gives 0, or -1 when the mode or the times could not be set.
std::int32_t safe_copy_facts(std::FILE* file, const FileFacts* facts);

// Puts a file's data, or the entries of the directory of the file being
// converted, on the disk. Gives 0, or -1.
std::int32_t safe_sync_file(std::FILE* file);
std::int32_t safe_sync_directory(const SafeFile* f);

// For the interruption handler alone (async-signal-safe), once the record's
// hold is stopped: removes the partial file, if there is one.
void safe_remove_partial_now(SafeFile* f);

// The device and inode of the file under `path`, links followed. Gives 0, or
// -1 when nothing is there or it cannot be told.
std::int32_t safe_identify(const char* path, std::uint64_t* device, std::uint64_t* inode);

// When `name` is a symbolic link, dangling or not: the path it leads to, in
// `target` (`size` bytes), relative to the link's folder as the system reads
// it. Gives 0, or -1 when it is no link or the path does not fit.
std::int32_t safe_link_target(const char* name, char* target, std::size_t size);

// The same for a directory, and whether its names are folded or its inode
// numbers unstable, so that neither a name nor an inode tells two of its
// files apart for sure: FAT, exFAT, NTFS, SMB, HFS, anything through FUSE,
// and casefolded directories. Gives 0, or -1 when it cannot be told.
std::int32_t safe_identify_folder(const char* path, std::uint64_t* device, std::uint64_t* inode, bool* folds);

}  // namespace quendril

// File safety: the operating-system calls that keep a conversion from losing,
// overwriting, exposing or half-writing a file: POSIX, and renameat2 on
// Linux where the file system has it. The program's conversions and the
// library's file call go through them alike. This is the record each
// conversion keeps them in, with the input's opening; files/file_identity.h
// tells files apart, files/publishing.h gives outputs their names,
// files/removal.h is -R.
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
//   (files/signals.h says the rest).
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/file_identity.h"

namespace quendril {

// One conversion's file safety: its directory, its partial file, the old file
// taken away by -R and the descriptor of the checked output. A run over
// many files has one per worker, each with its own hold (files/signals.h), so
// that an interruption removes the partial file of every conversion in
// flight. safe_file_create gives null when memory is short;
// safe_file_destroy ends the file in hand first.
//
// `watcher`, when not null, learns of each input the record opens and each
// output it makes, on the thread that opens or makes it: the program keeps
// its log apart from them so (cli/log_guard.h); the library gives none.
using FileWatcher = void (*)(std::uint64_t device, std::uint64_t inode);
struct SafeFile;
SafeFile* safe_file_create(FileWatcher watcher);
void safe_file_destroy(SafeFile* f);
struct SignalHold* safe_file_hold(SafeFile* f);

// Why safe_open_input gave no file.
enum OpenRefusal : std::int32_t {
  SAFE_UNABLE_TO_OPEN = 1,
  SAFE_NOT_REGULAR = 2,
};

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
std::FILE* safe_open_input(SafeFile* f, const char* name, FileFacts* facts, OpenRefusal* why);

// Closes the directory of the file just converted.
void safe_end_file(SafeFile* f);

// For the interruption handler alone (async-signal-safe), once the record's
// hold is stopped: removes the partial file, if there is one.
void safe_remove_partial_now(SafeFile* f);

}  // namespace quendril

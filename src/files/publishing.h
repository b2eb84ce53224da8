// Publishing: an output is written under a partial name beside its final
// name and given the final name only once complete, by a move that never
// replaces an existing file, even where the file system has neither
// RENAME_NOREPLACE nor hard links (FAT, exFAT); the input moves to its
// backup name the same way. Every move is made in the input's directory,
// through the descriptor files/safe_files.h opened with it, while the
// signals are held back.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/file_identity.h"

namespace quendril {

// A checked move of the input: SAFE_CHANGED when the name no longer leads
// to the file that was read, or that file has changed since it was opened,
// and whatever is there now is back under its name (or never left it);
// SAFE_CHANGED_ASIDE when it could not be put back and stays under the
// other name.
enum SafeMove : std::int32_t {
  SAFE_MOVED = 0,
  SAFE_MOVE_FAILED = -1,  // errno says why (EEXIST: the name was taken); nothing moved
  SAFE_CHANGED = -2,
  SAFE_CHANGED_ASIDE = -3,
};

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

// Moves the input from `from` to `to` without replacing anything, when `from`
// still leads to the open `input` and it is unchanged; the move's own change
// of the change time is taken into `facts`. Gives SAFE_MOVED;
// SAFE_MOVE_FAILED with errno set when it cannot be moved (EEXIST: `to` is
// taken), the file staying under `from`; SAFE_CHANGED or SAFE_CHANGED_ASIDE
// (under `to`).
SafeMove safe_move_input(SafeFile* f, std::FILE* input, FileFacts* facts, const char* from, const char* to);

// Gives an output file, open for writing, the permission bits, times and, as
// far as the process may set them, the owner and group of its input. When the
// owner or group cannot be kept, the set-user-id and set-group-id bits are
// dropped. Gives 0, or -1 when the mode or the times could not be set.
std::int32_t safe_copy_facts(std::FILE* file, const FileFacts* facts);

// Puts a file's data, or the entries of the directory of the file being
// converted, on the disk. Gives 0, or -1.
std::int32_t safe_sync_file(std::FILE* file);
std::int32_t safe_sync_directory(const SafeFile* f);

}  // namespace quendril

// -R in one place: the new file checked as written, and the one transaction
// that takes the old file from its name, removes it and checks both files
// after, with the old file's put-back when a check fails.
//
// The content the conversion read is hashed as it is read (the input
// stream's source_hash); the output's bytes as they are written (the output
// stream's). The old file goes only when the new one, read back, gives
// exactly the bytes written and decodes to the content read; and it is
// removed while held open, then read again through the held descriptor, the
// new file looked at once more, and written back from the descriptor when
// either has changed. From before the removal to that last look the new
// file is leased where the kernel gives leases (Linux), so that a writer
// still at work on it keeps the old file even where its writes change no
// time until it closes. No POSIX call removes a file only while another
// stays as it is: what comes after that last look is the user's own act on
// a finished run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/file_identity.h"

namespace quendril {

// The output as it was checked: safe_keep_output takes a second descriptor
// of the finished partial file, open for reading only, and its facts
// (device, inode, size, times);
// safe_check_descriptor gives a new descriptor for reading it back from its
// start, opened by the partial name and checked to be that same file (FUSE
// file systems may give the writer's own descriptor stale bytes), to give
// back with safe_close_descriptor; safe_note_output_hash takes the hash of
// the bytes the check read, all of the file. safe_output_held then tells
// whether the partial name (`final_name` null) or the final name still leads
// to that file with that content: before the publication its times are
// unchanged to the nanosecond, after it (a move changes the change time) its
// size and modification time, and the bytes read again through the
// descriptor give the same hash, which holds also where writes change no
// time (FAT); the name and the times are looked at again once the bytes are
// read, so that nothing done during the read passes. The descriptor goes
// with safe_end_file.
enum OutputState : std::int32_t {
  OUTPUT_HELD = 0,
  OUTPUT_CHANGED = 1,
  OUTPUT_UNKNOWN = 2,  // the system could not tell (an I/O error)
};
std::int32_t safe_keep_output(SafeFile* f, std::FILE* file);
std::int32_t safe_check_descriptor(const SafeFile* f);
void safe_close_descriptor(std::int32_t descriptor);
void safe_note_output_hash(SafeFile* f, std::uint64_t hash, std::int64_t bytes);
OutputState safe_output_held(const SafeFile* f, const char* final_name);

// What became of the old file.
enum RemovalOutcome : std::int32_t {
  REMOVAL_DONE = 0,          // removed, and both files checked after
  REMOVAL_UNSYNCED,          // the directory's new entry could not be put on the disk: kept
  REMOVAL_REPLACED,          // its name no longer leads to it: what was read is in the new file alone
  REMOVAL_CHANGED,           // it changed: kept under its name
  REMOVAL_CHANGED_ASIDE,     // it changed: kept under the private name (safe_taken_name)
  REMOVAL_UNREMOVED,         // it could not be removed: back under its name
  REMOVAL_UNREMOVED_ASIDE,   // it could not be removed: under the private name
  REMOVAL_KEPT,              // the new file was seen changed before the removal: kept under its name
  REMOVAL_WRITTEN_BACK,      // a check after the removal failed: written back under its name
  REMOVAL_WRITTEN_ASIDE,     // the same, under the private name, its own being taken
  REMOVAL_LOST,              // the same, and it could not be written back
};

// Which check after the removal failed.
enum RemovalCheck : std::int32_t {
  CHECK_PASSED = 0,
  CHECK_OLD_CHANGED,   // the old file does not give the bytes read
  CHECK_NEW_CHANGED,   // the new file is not the one checked, with its bytes
  CHECK_NEW_UNKNOWN,   // the system could not tell
};

struct RemovalResult {
  RemovalOutcome outcome;
  RemovalCheck check;  // for REMOVAL_KEPT, REMOVAL_WRITTEN_BACK, _ASIDE and _LOST
};

// -R once the output has its name `output_name`: puts the directory on the
// disk, takes the old file (the open `input`, read as `facts`, under
// `old_name`) to a private name beside it, name + ".removing-" + six random
// characters, checks there that it is the input, unchanged, removes it held
// open, and checks that its first `read_bytes` bytes give `read_hash` (what
// the conversion read, in content_hash_bytes) and that the output is still
// the one checked.
RemovalResult removal_finish(SafeFile* f, std::FILE* input, FileFacts* facts, const char* old_name,
                             const char* output_name, std::int64_t read_bytes, std::uint64_t read_hash);

// The path of the private name of the last removal_finish.
const char* safe_taken_name(const SafeFile* f);

}  // namespace quendril

// File names: completing the names typed without an extension, and deriving
// the output and backup names. Names are plain byte strings; only ASCII
// letters and the separators '\\', '/' and ':' (a drive prefix) mean anything.
// An added extension follows the letter case of the name: a name without any
// lower-case letter gets a capital extension.
#pragma once

#include <cstdint>

#include "core/convert.h"

namespace quendril {

// Scans `name` from its end back to the first '.', '\\', '/' or ':'. Gives 1
// when that is a '.' (the name has an extension, possibly just the dot), else
// 0. Stores the index where the scan stopped, or -1 when it ran off the start
// (also for an empty name).
std::int32_t find_extension(const char* name, std::int32_t* position);

// 1 when `name` holds a byte 'a'..'z', else 0 (bytes above 127 never count).
std::int32_t has_lower_case(const char* name);

// When `name` has no lower-case letter, turns every 'a'..'z' of `extension`
// (writable) into its capital, in place; otherwise leaves it alone.
void match_extension_case(const char* name, char* extension);

// A fresh copy of `name` (from alloc_hook, the caller releases it) with
// ".gif" added when it has no extension and `mode` compresses, ".qnd" when
// it has none and `mode` does anything else, in the name's letter case; a
// name with an extension stays as it is. Null when memory is short.
char* completed_name(const char* name, RunMode mode);

// A fresh copy of `name` (from alloc_hook, the caller releases it) with
// everything from its extension's dot on replaced by `extension`, a dot and
// at most three letters, in the letter case of the whole old name (a name
// without an extension, which completed_name never gives, gets `extension`
// after all of it). Null when memory is short.
char* replace_extension(const char* name, const char* extension);

// replace_extension with ".bak": where a conversion keeps the old file.
char* backup_name(const char* name);

// replace_extension with ".gif" when `mode` decompresses, else with ".qnd".
char* output_name(const char* name, RunMode mode);

}  // namespace quendril

// A later file's lines, held in memory until its turn: entries of a kind
// (console text, a flush, a log piece, the line's open state) and a text,
// in the order the driver made them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/file_report.h"

namespace quendril {

enum HeldKind : char {
  HELD_CONSOLE = 'C',
  HELD_FLUSH = 'F',
  HELD_LOG = 'L',
  HELD_OPEN = 'P',  // the text is "1" or "0"
};

struct HeldLines {
  char* bytes;  // kind, text, NUL; again and again
  std::size_t used;
  std::size_t room;
};

// Adds an entry. Gives 0, or -1 when memory is short (nothing is added).
std::int32_t held_lines_add(HeldLines* held, HeldKind kind, const char* text);

// Gives every entry to `lines` in order, then forgets them (the block goes).
void held_lines_replay(HeldLines* held, const FileReport* lines);

// For the interruption handler (async-signal-safe): the console entries
// straight to standard output, the log entries to the log.
void held_lines_replay_now(const HeldLines* held);

}  // namespace quendril

#include "cli/held_lines.h"

#include <unistd.h>

#include <cstring>

#include "cli/log.h"
#include "common/alloc_hook.h"

namespace quendril {

namespace {

constexpr std::size_t FIRST_ROOM = 1024;

bool make_room(HeldLines* held, std::size_t more) {
  if (held->used + more <= held->room) return true;
  std::size_t room = held->room == 0 ? FIRST_ROOM : held->room;
  while (room < held->used + more) room *= 2;
  auto* bytes = static_cast<char*>(alloc_hook(room));
  if (bytes == nullptr) return false;
  if (held->used > 0) std::memcpy(bytes, held->bytes, held->used);
  release_hook(held->bytes);
  held->bytes = bytes;
  held->room = room;
  return true;
}

void write_now(const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t put = write(STDOUT_FILENO, text, length);
    if (put <= 0) return;
    text += put;
    length -= static_cast<std::size_t>(put);
  }
}

}  // namespace

std::int32_t held_lines_add(HeldLines* held, HeldKind kind, const char* text) {
  const std::size_t length = std::strlen(text);
  if (!make_room(held, length + 2)) return -1;
  held->bytes[held->used] = kind;
  std::memcpy(held->bytes + held->used + 1, text, length + 1);
  held->used += length + 2;
  return 0;
}

void held_lines_replay(HeldLines* held, const FileReport* lines) {
  for (std::size_t at = 0; at < held->used;) {
    const char kind = held->bytes[at];
    const char* text = held->bytes + at + 1;
    at += std::strlen(text) + 2;
    if (kind == HELD_CONSOLE) file_report_console(lines, text);
    if (kind == HELD_FLUSH) file_report_flush(lines);
    if (kind == HELD_LOG) file_report_log(lines, text);
    if (kind == HELD_OPEN) file_report_in_progress(lines, text[0] == '1' ? 1 : 0);
  }
  release_hook(held->bytes);
  *held = HeldLines{};
}

void held_lines_replay_now(const HeldLines* held) {
  for (std::size_t at = 0; at < held->used;) {
    const char kind = held->bytes[at];
    const char* text = held->bytes + at + 1;
    at += std::strlen(text) + 2;
    if (kind == HELD_CONSOLE) write_now(text);
    if (kind == HELD_LOG) log_line_now(text);
  }
}

}  // namespace quendril

/*
 * Gathers console lines into one null-terminated block that doubles when full and is reused from
 * file to file. The driver reaches it through the callbacks of a FileReport, with the PathReport
 * as their opaque pointer.
 */
#include "lib/path_report.h"

#include <cstring>

#include "common/alloc_hook.h"

namespace quendril {

namespace {

// Room for a file's lines without its images', which grow the block.
constexpr std::size_t FIRST_ROOM = 512;

bool make_room(PathReport* report, std::size_t more) {
  // The extra byte is for the closing zero: 600 bytes into an empty report want 601, so 512
  // doubles to 1024.
  const std::size_t wanted = report->size + more + 1;
  if (wanted <= report->room) return true;
  std::size_t room = report->room > 0 ? report->room : FIRST_ROOM;
  while (room < wanted) room *= 2;
  auto* grown = static_cast<char*>(grow_hook(report->text, room));
  if (grown == nullptr) return false;
  // Stored only after the null check, so a failed growth leaves text, size and room agreeing.
  report->text = grown;
  report->room = room;
  return true;
}

void append_console(void* opaque, const char* text) {
  auto* report = static_cast<PathReport*>(opaque);
  const std::size_t length = std::strlen(text);
  if (!make_room(report, length)) return;
  // Copies the closing zero too; size leaves it out, so the next line overwrites it.
  std::memcpy(report->text + report->size, text, length + 1);
  report->size += length;
}

void no_flush(void*) {}
void no_log(void*, const char*) {}
void no_open_line(void*, std::int32_t) {}

}  // namespace

void path_report_clear(PathReport* report) {
  report->size = 0;
  if (report->text != nullptr) report->text[0] = '\0';
}

void path_report_release(PathReport* report) {
  release_hook(report->text);
  *report = PathReport{};
}

const char* path_report_text(const PathReport* report) { return report->size > 0 ? report->text : ""; }

FileReport path_report_lines(PathReport* report) { return FileReport{append_console, no_flush, no_log, no_open_line, report}; }

}  // namespace quendril

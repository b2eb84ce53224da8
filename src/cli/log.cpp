#include "cli/log.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>

#include "files/file_naming.h"
#include "cli/log_guard.h"
#include "common/alloc_hook.h"

namespace quendril {

namespace {

// Room for a piece of text with every byte escaped (four bytes each at most).
constexpr std::size_t ESCAPED_SIZE = 4096;

// A file name may hold any byte but '/' and NUL: a newline in one would
// start a forged line. Control bytes are written as C escapes (\n, \t, \r,
// else three octal digits) and a backslash as two, so that one log line is
// always one file and the name can be told back exactly. Only the newline
// that ends the text stays.
std::size_t escape_byte(unsigned char byte, char* out) {
  static constexpr char DIGITS[] = "01234567";
  if (byte == '\\') return out[0] = '\\', out[1] = '\\', 2;
  if (byte == '\n') return out[0] = '\\', out[1] = 'n', 2;
  if (byte == '\t') return out[0] = '\\', out[1] = 't', 2;
  if (byte == '\r') return out[0] = '\\', out[1] = 'r', 2;
  if (byte < 0x20 || byte == 0x7F) {
    out[0] = '\\';
    out[1] = DIGITS[(byte >> 6) & 7];
    out[2] = DIGITS[(byte >> 3) & 7];
    out[3] = DIGITS[byte & 7];
    return 4;
  }
  out[0] = static_cast<char>(byte);
  return 1;
}

// The run's log file, or null; set at start-up alone.
const char* log_file = nullptr;

// A write that fails (a full disk, a file system that refuses appends) is
// told once on the console, so that a log that stops is not taken as whole.
bool write_failure_told = false;

void append(const char* text, std::size_t length) {
  if (log_guard_append(log_file, text, length) == 0 || write_failure_told) return;
  write_failure_told = true;
  std::printf("unable to write log file %s; lines are missing from it\n", log_file);
  std::fflush(stdout);
}

// Escapes `text` into a buffer on the stack, handing `put` each piece that
// fills it and the last.
template <typename Put>
void escape_in_pieces(const char* text, Put put) {
  char escaped[ESCAPED_SIZE];
  std::size_t length = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (length + 4 > sizeof escaped) {
      put(escaped, length);
      length = 0;
    }
    if (*at == '\n' && at[1] == '\0') {
      escaped[length++] = '\n';
    } else {
      length += escape_byte(static_cast<unsigned char>(*at), escaped + length);
    }
  }
  if (length > 0) put(escaped, length);
}

void guard_name(char* name) {
  if (name != nullptr) log_guard_from(name);
  release_hook(name);
}

}  // namespace

void log_use_file(const char* name) { log_file = name; }

void log_line(const char* text) {
  if (log_file == nullptr) return;
  // Opened anew for every piece, so the log is complete on disk at all times
  // and a log that becomes writable mid-run starts receiving from then on.
  escape_in_pieces(text, append);
}

void log_line_now(const char* text) {
  if (log_file == nullptr) return;
  escape_in_pieces(text, [](const char* piece, std::size_t length) {
    log_guard_tell_interruption(log_file, piece, length);
  });
}

void log_keep_apart(std::int32_t count, char** names, RunMode mode) {
  if (log_file == nullptr || log_guard_room(count) != 0) return;
  for (std::int32_t i = 0; i < count; ++i) {
    log_guard_from(names[i]);
    // The names the run will make, should files be there already.
    guard_name(output_name(names[i], mode));
    guard_name(backup_name(names[i]));
  }
}

// The name's extension as the file naming rules find it.
std::int32_t log_name_is_data_file(const char* name) {
  std::int32_t position = 0;
  if (!find_extension(name, &position)) return 0;
  const char* extension = name + position;
  // The program never sets a locale: in the C locale only ASCII letters fold.
  return strcasecmp(extension, ".gif") == 0 || strcasecmp(extension, ".qnd") == 0 || strcasecmp(extension, ".bak") == 0;
}

}  // namespace quendril

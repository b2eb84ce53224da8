#include "cli/log.h"

#include <cstdio>

#include "cli/file_naming.h"
#include "cli/options.h"

void log_line(const char* text) {
  if (opt_log_file == nullptr) return;
  // Opened anew for every text, so the log is complete on disk at all times
  // and a log that becomes writable mid-run starts receiving from then on.
  std::FILE* log = std::fopen(opt_log_file, "a");
  if (log == nullptr) return;
  std::fputs(text, log);
  std::fclose(log);
}

namespace {

// `extension` is in lower case.
bool same_ignoring_case(const char* text, const char* extension) {
  for (; *text != '\0' && *extension != '\0'; ++text, ++extension) {
    const char c = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
    if (c != *extension) return false;
  }
  return *text == *extension;
}

}  // namespace

// The name's extension as the file naming rules find it.
std::int32_t log_name_is_data_file(const char* name) {
  std::int32_t position = 0;
  if (!find_extension(name, &position)) return 0;
  const char* extension = name + position;
  return same_ignoring_case(extension, ".gif") || same_ignoring_case(extension, ".qnd") ||
         same_ignoring_case(extension, ".bak");
}

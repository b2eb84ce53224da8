#include "cli/log.h"

#include <cstdio>
#include <cstring>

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

bool ends_with_ignoring_case(const char* name, const char* ending) {
  const std::size_t name_length = std::strlen(name);
  const std::size_t ending_length = std::strlen(ending);
  if (name_length < ending_length) return false;
  const char* tail = name + name_length - ending_length;
  for (std::size_t i = 0; i < ending_length; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

}  // namespace

std::int32_t log_name_is_data_file(const char* name) {
  return ends_with_ignoring_case(name, ".gif") || ends_with_ignoring_case(name, ".qnd") ||
         ends_with_ignoring_case(name, ".bak");
}

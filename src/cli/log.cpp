#include "cli/log.h"

#include <cstdio>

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

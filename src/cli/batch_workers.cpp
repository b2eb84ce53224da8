#include <cstdio>
#include <cstdlib>

#include "cli/batch.h"
#include "system/open_file_limit.h"
#include "system/processors.h"

namespace quendril {

namespace {

// What one worker may have open at once: its input, its directory, its
// partial file, the checked output's two descriptors with -R, the log for a
// moment, with room to spare; and what the process keeps besides.
constexpr std::int64_t DESCRIPTORS_PER_WORKER = 8;
constexpr std::int64_t DESCRIPTORS_BESIDE = 8;

// -1 unless `text` is a whole number from 0 to BATCH_MOST_WORKERS.
std::int32_t parse_count(const char* text) {
  std::int64_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return -1;
    value = value * 10 + (*at - '0');
    if (value > BATCH_MOST_WORKERS) return -1;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t batch_worker_count(std::int32_t files) {
  const char* text = std::getenv("QUENDRIL_THREADS");
  std::int32_t asked = 0;
  if (text != nullptr && *text != '\0') {
    asked = parse_count(text);
    if (asked < 0) {
      std::fprintf(stderr, "quendril: QUENDRIL_THREADS=%s is not a whole number from 0 to %d; using one worker per processor\n",
                   text, BATCH_MOST_WORKERS);
      asked = 0;
    }
  }
  std::int64_t workers = asked > 0 ? asked : system_usable_processors();
  if (workers > files) workers = files;
  const std::int64_t limit = system_open_file_limit();
  if (limit > 0) {
    const std::int64_t room = (limit - DESCRIPTORS_BESIDE) / DESCRIPTORS_PER_WORKER;
    if (workers > room) workers = room;
  }
  return workers < 1 ? 1 : static_cast<std::int32_t>(workers);
}

}  // namespace quendril

#include "core/idle_check.h"

#include <time.h>

#include "stream/safe_files.h"

namespace {

constexpr std::int64_t ASK_AGAIN_AFTER_NS = 1000000000;

}  // namespace

bool convert_processor_idle(ConvertState* state) {
  // The monotonic clock of the system: std::chrono's would bring in the C++
  // run-time library, which the program does without.
  timespec clock{};
  clock_gettime(CLOCK_MONOTONIC, &clock);
  const std::int64_t now = static_cast<std::int64_t>(clock.tv_sec) * 1000000000 + clock.tv_nsec;
  if (state->idle_asked_at == 0 || now - state->idle_asked_at >= ASK_AGAIN_AFTER_NS) {
    state->idle_answer = safe_idle_processors() != 0 ? 1 : 0;
    state->idle_asked_at = now > 0 ? now : 1;
  }
  return state->idle_answer != 0;
}

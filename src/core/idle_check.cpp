#include "core/idle_check.h"

#include <chrono>

#include "stream/safe_files.h"

namespace {

constexpr std::int64_t ASK_AGAIN_AFTER_NS = 1000000000;

}  // namespace

bool convert_processor_idle(ConvertState* state) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (state->idle_asked_at == 0 || now - state->idle_asked_at >= ASK_AGAIN_AFTER_NS) {
    state->idle_answer = safe_idle_processors() != 0 ? 1 : 0;
    state->idle_asked_at = now > 0 ? now : 1;
  }
  return state->idle_answer != 0;
}

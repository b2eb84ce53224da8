/*
 * Refreshes the handle's stored answer when it is stale, then returns what is stored.
 */
#include "core/idle_check.h"

#include "system/clock.h"
#include "system/processors.h"

namespace quendril {

namespace {

constexpr std::int64_t ASK_AGAIN_AFTER_NS = 1000000000;

}  // namespace

bool convert_processor_idle(ConvertState* state) {
  const std::int64_t now = system_monotonic_ns();
  if (state->handle->idle_asked_at == 0 || now - state->handle->idle_asked_at >= ASK_AGAIN_AFTER_NS) {
    // Compared with zero, not tested for positive, so a negative result also counts as idle.
    state->handle->idle_answer = system_idle_processors() != 0;
    state->handle->idle_asked_at = now;
  }
  return state->handle->idle_answer;
}

}  // namespace quendril

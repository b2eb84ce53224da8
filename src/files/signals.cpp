#include "files/signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace quendril {

namespace {

constexpr std::int32_t HOLD_OPEN = 0;
constexpr std::int32_t HOLD_BUSY = 1;
constexpr std::int32_t HOLD_STOPPED = 2;

// Enough for the most workers a run takes, and for the program's own.
constexpr std::int32_t MOST_HOLDS = 1100;

std::atomic<SignalHold*> holds[MOST_HOLDS];

// Set once by a process that handles the signals, before its first hold is
// made; a process that does not (a caller of the library) never sets it.
std::atomic<std::int32_t> holds_in_use{0};

bool holding() { return holds_in_use.load(std::memory_order_relaxed) != 0; }

// Waits for a busy hold to open (its thread is between two system calls of
// a change of names, or writing a line), then stops it for good. A line
// written to a console that nobody reads may take long: after a short spin
// the wait sleeps between looks.
void stop_hold(SignalHold* hold) {
  for (std::int32_t look = 0;; ++look) {
    std::int32_t open = HOLD_OPEN;
    if (hold->state.compare_exchange_weak(open, HOLD_STOPPED) || open == HOLD_STOPPED) return;
    if (look > 1000) {
      const timespec pause_between{0, 100000};
      nanosleep(&pause_between, nullptr);
    }
  }
}

}  // namespace

sigset_t signals_handled() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : SIGNALS_HANDLED) sigaddset(&set, signal_number);
  return set;
}

void signals_use_holds() { holds_in_use.store(1); }

void signals_stop_every_hold() {
  for (std::atomic<SignalHold*>& place : holds) {
    SignalHold* hold = place.load();
    if (hold != nullptr) stop_hold(hold);
  }
  for (std::atomic<SignalHold*>& place : holds) {
    SignalHold* hold = place.load();
    if (hold != nullptr && hold->on_stop != nullptr) hold->on_stop(hold->owner);
  }
}

std::int32_t signals_hold_register(SignalHold* hold, void (*on_stop)(void*), void* owner) {
  hold->state.store(HOLD_OPEN);
  hold->depth = 0;
  hold->for_report = 0;
  hold->pipe_broken = 0;
  hold->always_blocked = 0;
  hold->on_stop = on_stop;
  hold->owner = owner;
  if (!holding()) return 0;
  for (std::atomic<SignalHold*>& place : holds) {
    SignalHold* empty = nullptr;
    if (place.compare_exchange_strong(empty, hold)) return 0;
  }
  return -1;
}

void signals_hold_unregister(SignalHold* hold) {
  if (!holding()) return;
  for (std::atomic<SignalHold*>& place : holds) {
    SignalHold* mine = hold;
    if (place.compare_exchange_strong(mine, nullptr)) return;
  }
}

void signals_hold(SignalHold* hold) {
  if (!holding() || hold->depth++ > 0) return;
  if (!hold->always_blocked) {
    const sigset_t set = signals_handled();
    pthread_sigmask(SIG_BLOCK, &set, &hold->mask_before);
  }
  for (;;) {
    std::int32_t open = HOLD_OPEN;
    if (hold->state.compare_exchange_weak(open, HOLD_BUSY)) return;
    // Stopped by the handler on another thread, which ends the process: this
    // conversion changes nothing more.
    if (open == HOLD_STOPPED) {
      for (;;) pause();
    }
  }
}

void signals_release(SignalHold* hold) {
  if (!holding() || --hold->depth > 0) return;
  hold->state.store(HOLD_OPEN);
  if (hold->pipe_broken) {
    kill(getpid(), SIGPIPE);
    for (;;) pause();
  }
  if (!hold->always_blocked) pthread_sigmask(SIG_SETMASK, &hold->mask_before, nullptr);
}

void signals_block_on_this_thread(SignalHold* hold) {
  const sigset_t set = signals_handled();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  hold->always_blocked = 1;
}

void signals_note_broken_pipe(SignalHold* hold) { hold->pipe_broken = 1; }

void signals_hold_until_reported(SignalHold* hold) {
  if (hold->for_report) return;
  hold->for_report = 1;
  signals_hold(hold);
}

void signals_reported(SignalHold* hold) {
  if (!hold->for_report) return;
  hold->for_report = 0;
  signals_release(hold);
}

}  // namespace quendril

#include "cli/signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "cli/log_guard.h"
#include "system/descriptor_io.h"

namespace quendril {

namespace {

constexpr std::int32_t HOLD_OPEN = 0;
constexpr std::int32_t HOLD_BUSY = 1;
constexpr std::int32_t HOLD_STOPPED = 2;

// Enough for the most workers a run takes, and for the program's own.
constexpr std::int32_t MOST_HOLDS = 1100;

// Written by whichever thread writes the console, read by the handler.
std::atomic<std::int32_t> file_in_progress{0};
const char* volatile interruption_log = nullptr;
std::atomic<SignalHold*> holds[MOST_HOLDS];
void (*volatile interruption_epilogue)() = nullptr;

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

sigset_t signals_handled() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : HANDLED_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

namespace {

// Handler text is put together by hand: formatted output is not safe in a
// signal handler.
void append_text(char* buffer, std::size_t size, std::size_t* length, const char* text) {
  while (*text != '\0' && *length + 1 < size) buffer[(*length)++] = *text++;
  buffer[*length] = '\0';
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}


void tell_of_interruption(int signal_number) {
  const bool in_file = file_in_progress.load() != 0;
  char line[128];
  std::size_t length = 0;
  append_text(line, sizeof line, &length, in_file ? "\n\tinterrupted by " : "\ninterrupted by ");
  append_text(line, sizeof line, &length, signal_name(signal_number));
  append_text(line, sizeof line, &length, "\n");
  // With SIGPIPE the console may be the closed pipe itself.
  if (write(STDOUT_FILENO, line, length) != static_cast<ssize_t>(length)) {
    descriptor_write_text(STDERR_FILENO, line, length);
  }

  // The log's file line has no result yet; this completes it.
  length = 0;
  append_text(line, sizeof line, &length, in_file ? " failed - interrupted by " : "interrupted by ");
  append_text(line, sizeof line, &length, signal_name(signal_number));
  append_text(line, sizeof line, &length, "\n");
  log_guard_tell_interruption(interruption_log, line, length);
}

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

void stop_every_conversion() {
  for (std::atomic<SignalHold*>& place : holds) {
    SignalHold* hold = place.load();
    if (hold != nullptr) stop_hold(hold);
  }
  for (std::atomic<SignalHold*>& place : holds) {
    SignalHold* hold = place.load();
    if (hold != nullptr && hold->on_stop != nullptr) hold->on_stop(hold->owner);
  }
}

// Set by the first run of the handler. Two threads may meet a signal at
// once (a worker's SIGPIPE while the run's thread meets its own); the
// second waits for the first to end the process.
std::atomic<std::int32_t> interruption_begun{0};

void on_interruption(int signal_number) {
  const int saved_errno = errno;
  if (interruption_begun.exchange(1) != 0) {
    for (;;) pause();
  }
  stop_every_conversion();
  tell_of_interruption(signal_number);
  if (interruption_epilogue != nullptr) interruption_epilogue();
  // Ended by the signal itself, so the caller sees 128 + its number.
  signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

}  // namespace

std::int32_t signals_hold_register(SignalHold* hold, void (*on_stop)(void*), void* owner) {
  hold->state.store(HOLD_OPEN);
  hold->depth = 0;
  hold->for_report = 0;
  hold->pipe_broken = 0;
  hold->always_blocked = 0;
  hold->on_stop = on_stop;
  hold->owner = owner;
  for (std::atomic<SignalHold*>& place : holds) {
    SignalHold* empty = nullptr;
    if (place.compare_exchange_strong(empty, hold)) return 0;
  }
  return -1;
}

void signals_hold_unregister(SignalHold* hold) {
  for (std::atomic<SignalHold*>& place : holds) {
    SignalHold* mine = hold;
    if (place.compare_exchange_strong(mine, nullptr)) return;
  }
}

void signals_hold(SignalHold* hold) {
  if (hold->depth++ > 0) return;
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
  if (--hold->depth > 0) return;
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

void signals_install_handlers(const char* log_file) {
  interruption_log = log_file;
  struct sigaction action {};
  action.sa_handler = on_interruption;
  action.sa_mask = signals_handled();
  action.sa_flags = 0;
  for (int signal_number : HANDLED_SIGNALS) {
    // A signal ignored by whoever started the program (nohup) stays ignored.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

void signals_note_file_in_progress(std::int32_t in_progress) { file_in_progress.store(in_progress); }

void signals_set_interruption_epilogue(void (*epilogue)()) { interruption_epilogue = epilogue; }

}  // namespace quendril

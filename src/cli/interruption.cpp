#include "cli/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "cli/log_guard.h"
#include "files/signals.h"
#include "system/descriptor_io.h"

namespace quendril {

namespace {

// Written by whichever thread writes the console, read by the handler.
std::atomic<std::int32_t> file_in_progress{0};
const char* volatile interruption_log = nullptr;
void (*volatile interruption_epilogue)() = nullptr;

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

// Set by the first run of the handler. Two threads may meet a signal at
// once (a worker's SIGPIPE while the run's thread meets its own); the
// second waits for the first to end the process.
std::atomic<std::int32_t> interruption_begun{0};

void on_interruption(int signal_number) {
  const int saved_errno = errno;
  if (interruption_begun.exchange(1) != 0) {
    for (;;) pause();
  }
  signals_stop_every_hold();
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

void signals_install_handlers(const char* log_file) {
  interruption_log = log_file;
  struct sigaction action {};
  action.sa_handler = on_interruption;
  action.sa_mask = signals_handled();
  action.sa_flags = 0;
  for (int signal_number : SIGNALS_HANDLED) {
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

#include "cli/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "cli/log_guard.h"
#include "cli/safe_files.h"

namespace {

volatile sig_atomic_t file_in_progress = 0;
const char* volatile interruption_log = nullptr;
std::int32_t hold_depth = 0;
bool held_for_report = false;

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : HANDLED_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

// A different suffix on every call of every process, without a library
// random source: the names need not be secret, only new, since every one is
// taken with O_EXCL or RENAME_NOREPLACE and a taken name just means another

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

bool write_all(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}


void tell_of_interruption(int signal_number) {
  const bool in_file = file_in_progress != 0;
  char line[128];
  std::size_t length = 0;
  append_text(line, sizeof line, &length, in_file ? "\n\tinterrupted by " : "\ninterrupted by ");
  append_text(line, sizeof line, &length, signal_name(signal_number));
  append_text(line, sizeof line, &length, "\n");
  // With SIGPIPE the console may be the closed pipe itself.
  if (write(STDOUT_FILENO, line, length) != static_cast<ssize_t>(length)) write_all(STDERR_FILENO, line, length);

  // The log's file line has no result yet; this completes it.
  length = 0;
  append_text(line, sizeof line, &length, in_file ? " failed - interrupted by " : "interrupted by ");
  append_text(line, sizeof line, &length, signal_name(signal_number));
  append_text(line, sizeof line, &length, "\n");
  log_guard_tell_interruption(interruption_log, line, length);
}

void on_interruption(int signal_number) {
  const int saved_errno = errno;
  safe_remove_partial_now();
  tell_of_interruption(signal_number);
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

void safe_hold_signals() {
  if (hold_depth++ > 0) return;
  const sigset_t set = handled_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void safe_release_signals() {
  if (--hold_depth > 0) return;
  const sigset_t set = handled_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void safe_hold_until_reported() {
  if (held_for_report) return;
  held_for_report = true;
  safe_hold_signals();
}

void safe_reported() {
  if (!held_for_report) return;
  held_for_report = false;
  // The file's lines are complete: a signal that waited for them belongs to
  // no file.
  file_in_progress = 0;
  safe_release_signals();
}

void safe_install_signal_handlers(const char* log_file) {
  interruption_log = log_file;
  struct sigaction action {};
  action.sa_handler = on_interruption;
  action.sa_mask = handled_set();
  action.sa_flags = 0;
  for (int signal_number : HANDLED_SIGNALS) {
    // A signal ignored by whoever started the program (nohup) stays ignored.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

void safe_note_file_in_progress(std::int32_t in_progress) { file_in_progress = in_progress; }

// Holds against interruptions. A process that handles SIGINT, SIGTERM,
// SIGHUP and SIGPIPE (the program, cli/interruption.h) removes every partial
// output in flight when one comes; each conversion has a hold of its own, a
// SignalHold, so that the handler finds it either before a change of names
// or after it, never in the middle.
//
// While a conversion changes names or writes its lines, its hold is busy,
// and the handler waits for it to open before it stops the conversion there
// for good (a conversion that then tries to hold again sleeps until the
// process ends). The handler runs on the thread that started the run; every
// other thread keeps the signals blocked, and on the handler's own thread
// the signals are blocked as well while a hold is busy, so that it never
// waits for itself. Everything the handler reads of a conversion is changed
// only while its hold is busy.
//
// In a process that never calls signals_use_holds (a caller of the library,
// which installs no handler) a hold does nothing: it neither blocks a signal
// nor is registered anywhere, and the caller's own handling of the signals
// stays as it is.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>

namespace quendril {

// The signals the program handles, as a list and as a set to block or to
// mask in the handler.
inline constexpr int SIGNALS_HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
sigset_t signals_handled();

struct SignalHold {
  std::atomic<std::int32_t> state;  // open, busy, or stopped by the handler
  std::int32_t depth;               // holds nest; the first one makes it busy
  std::int32_t for_report;          // a hold from publication to report is on
  std::int32_t pipe_broken;         // a worker's console write met a closed pipe
  sigset_t mask_before;             // the thread's signal mask before the first hold
  std::int32_t always_blocked;      // on a worker, whose signals are blocked for good
  // Called by the handler (async-signal-safe) once the hold is stopped.
  void (*on_stop)(void* owner);
  void* owner;
};

// The process handles the signals: from now on holds are registered and
// held. Called once, before the first hold is registered and before any
// other thread starts.
void signals_use_holds();

// Puts the hold where the handler finds it. Gives 0, or -1 when every place
// is taken (the caller then runs no conversion on it).
std::int32_t signals_hold_register(SignalHold* hold, void (*on_stop)(void*), void* owner);
void signals_hold_unregister(SignalHold* hold);

// The signals are held back while a file changes names, so that an
// interruption finds either the old state or the new one. Holds nest: the
// signals come through at the release that matches the first hold.
void signals_hold(SignalHold* hold);
void signals_release(SignalHold* hold);

// A hold from the publication of a file's output until its report is
// written, so that the report tells what is on the disk. signals_reported ends
// it, if there is one; a signal that waited then comes between two files.
void signals_hold_until_reported(SignalHold* hold);
void signals_reported(SignalHold* hold);

// A worker of a run over many files keeps every handled signal blocked, so
// that the handler runs on the thread that started the run; its hold then
// needs no change of the signal mask.
void signals_block_on_this_thread(SignalHold* hold);

// A worker found the console closed (EPIPE, its SIGPIPE blocked): at the
// release of its last hold the process gets SIGPIPE, whose handler runs on
// the run's own thread as it would for one file at a time, and the worker
// changes nothing more.
void signals_note_broken_pipe(SignalHold* hold);

// For the handler alone (async-signal-safe): waits for every registered hold
// to open and stops it for good, then calls each one's on_stop.
void signals_stop_every_hold();

}  // namespace quendril

// Interruptions: on SIGINT, SIGTERM, SIGHUP and SIGPIPE every partial output
// in flight is removed, a line tells of the interruption on the console and
// in the log, and the program ends by the signal, so that its caller sees
// 128 + its number. SIGXFSZ is ignored, so a write past a file-size limit
// just fails.
//
// The handler runs on the thread that started the run; every other thread
// keeps the signals blocked. Each conversion has a hold of its own, a
// SignalHold: while a conversion changes names or writes its lines, its hold
// is busy, and the handler waits for it to open before it stops the
// conversion there for good (a conversion that then tries to hold again
// sleeps until the process ends). So the handler finds every conversion
// either before a change or after it, on whichever thread it runs; on the
// handler's own thread the signals are blocked as well while a hold is
// busy, so that it never waits for itself. Everything the handler reads of
// a conversion is changed only while its hold is busy.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>

namespace quendril {

// The signals the run handles, as a set to block or to mask in the handler.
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

// Installs the interruption handling described above. `log_file` (or null)
// receives the interruption line too.
void signals_install_handlers(const char* log_file);

// Tells the interruption handler whether a file's line is open on the console
// and in the log, so that its interruption line completes that line. Only
// the thread that writes the console at that moment calls it.
void signals_note_file_in_progress(std::int32_t in_progress);

// What the handler writes after the interruption line and before the program
// ends: the held lines of the files published meanwhile (a run over many
// files). Called on the handler's thread once every hold is stopped; must
// be async-signal-safe.
void signals_set_interruption_epilogue(void (*epilogue)());

}  // namespace quendril

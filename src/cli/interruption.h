// The program's interruptions: on SIGINT, SIGTERM, SIGHUP and SIGPIPE every
// partial output in flight is removed, a line tells of the interruption on
// the console and in the log, and the program ends by the signal, so that
// its caller sees 128 + its number. SIGXFSZ is ignored, so a write past a
// file-size limit just fails.
//
// The handler runs on the thread that started the run; every other thread
// keeps the signals blocked. It stops every conversion's hold
// (files/signals.h) before it removes their partial files, so it finds each
// conversion either before a change of names or after it.
#pragma once

#include <cstdint>

namespace quendril {

// Installs the interruption handling described above. `log_file` (or null)
// receives the interruption line too. signals_use_holds must have been
// called before the first conversion's record was made.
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

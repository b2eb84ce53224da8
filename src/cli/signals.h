// Interruptions: on SIGINT, SIGTERM, SIGHUP and SIGPIPE the partial output
// is removed, a line tells of the interruption on the console and in the
// log, and the program ends by the signal, so that its caller sees 128 + its
// number. SIGXFSZ is ignored, so a write past a file-size limit just fails.
#pragma once

#include <cstdint>

// The signals are held back while a file changes names, so that an
// interruption finds either the old state or the new one. Holds nest: the
// signals come through at the release that matches the first hold.
void safe_hold_signals();
void safe_release_signals();

// A hold from the publication of a file's output until its report is
// written, so that the report tells what is on the disk. safe_reported ends
// it, if there is one; a signal that waited then comes between two files.
void safe_hold_until_reported();
void safe_reported();

// Installs the interruption handling described above. `log_file` (or null)
// receives the interruption line too.
void safe_install_signal_handlers(const char* log_file);

// Tells the interruption handler whether a file's line is open on the console
// and in the log, so that its interruption line completes that line.
void safe_note_file_in_progress(std::int32_t in_progress);

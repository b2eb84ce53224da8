#include "files/convert_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/file_naming.h"
#include "files/run_options.h"
#include "common/alloc_hook.h"
#include "core/convert.h"
#include "stream/byte_stream.h"
#include "quendril.h"
#include "files/publishing.h"
#include "files/removal.h"
#include "files/safe_files.h"
#include "files/signals.h"

namespace quendril {

namespace {

// Everything one conversion opens or makes, released by finish_conversion.
//
// The input keeps its name until the output is complete (and, with -R,
// checked); the output is written under a partial name beside its own. Only
// then, with the signals held back, does the input move to its backup name
// (conversion modes) and the output take its name, each by a move that never
// replaces a file. So a failure or an interruption at any other moment leaves
// the input as it was and no output.
//
// The conversion itself (the header decision, the walk, the stored copy, the
// check of the result) is the core's, on the worker's handle; this driver
// opens, names, publishes and reports.
struct Conversion {
  RunMode mode;
  bool remove;             // -R
  Converter* converter;    // the worker's
  ConvertRequest request;  // of the core's conversion, kept for its check
  ConvertResult made;      // what the core made
  char message[MESSAGE_BUFFER_SIZE];  // the file's report line, with its newline
  SafeFile* safe;          // the worker's file safety
  const FileReport* lines;  // where the console's and the log's lines go
  const char* input_name;  // the command-line name
  char* backup;            // conversion modes: where the old file goes
  char* output;
  ByteStream* in;
  ByteStream* out;          // on the partial file
  FileFacts facts;          // of the input, for the output and the copy checks
  std::int64_t in_bytes;
  std::int64_t out_bytes;
  std::int32_t failed;
  std::int32_t unremoved;   // -R could not remove the old file: 1 back under its name, 2 left aside
  std::int32_t old_at_backup;  // conversion modes: the old file has moved to its backup name
  // -R keeps the old file although the output is complete: bytes after a
  // GIF's trailer that the output does not hold, or attributes that the
  // output could not take.
  std::int64_t unheld_bytes;
  std::int32_t attributes_lost;
  // The failure came for want of memory, descriptors or threads: with fewer
  // conversions at once it may not come.
  std::int32_t short_of_resources;
  // A failure's status: the core's for the conversion, QUENDRIL_OUT_OF_MEMORY
  // for a name that could not be made, QUENDRIL_WRITE_FAILED for an output
  // that could not be completed, else QUENDRIL_FILE_FAILED.
  quendril_status status;
  std::int32_t published;  // the output has its name
};

bool shortage(int error) { return error == ENOMEM || error == EMFILE || error == ENFILE || error == EAGAIN; }

void fail(Conversion& c, const char* message) {
  message_format(c.message, "%s", message);
  c.failed = 1;
}

void fail_for_memory(Conversion& c) {
  c.short_of_resources = 1;
  c.status = QUENDRIL_OUT_OF_MEMORY;
  fail(c, "out of memory while copying filename\n");
}

// Writing, putting on the disk or closing the output failed.
void fail_writing(Conversion& c) {
  c.status = QUENDRIL_WRITE_FAILED;
  fail(c, "unable to write output file\n");
}

void fail_naming(Conversion& c, const char* format, const char* name) {
  message_format(c.message, format, name);
  c.failed = 1;
}

// The old file's name after the conversion: the backup in the conversion
// modes, else the input itself.
const char* old_file_name(const Conversion& c) { return c.backup != nullptr ? c.backup : c.input_name; }

// A failure that keeps the old file, saying where it is: under its own name,
// or under its backup name once the conversion modes have moved it there.
void fail_keeping_old(Conversion& c, const char* reason) {
  if (c.old_at_backup) {
    message_format(c.message, "%s; old file kept as %s\n", reason, c.backup);
  } else {
    message_format(c.message, "%s; old file kept\n", reason);
  }
  c.failed = 1;
}

bool check_backup_free(Conversion& c) {
  c.backup = backup_name(c.input_name);
  if (c.backup == nullptr) {
    fail_for_memory(c);
    return false;
  }
  const NameState taken = safe_name_taken(c.backup);
  if (taken != NAME_FREE) {
    fail_naming(c,
                taken == NAME_TOO_LONG ? "name too long for backup file %s\n"
                                            : "will not overwrite existing backup file %s\n",
                c.backup);
    return false;
  }
  return true;
}

bool open_input(Conversion& c) {
  OpenRefusal why = SAFE_UNABLE_TO_OPEN;
  std::FILE* file = safe_open_input(c.safe, c.input_name, &c.facts, &why);
  if (file == nullptr) {
    c.short_of_resources = shortage(errno);
    fail(c, why == SAFE_NOT_REGULAR ? "not a regular file\n" : "unable to open file\n");
    return false;
  }
  c.in = stream_attach(file, 0);
  if (c.in == nullptr) {
    std::fclose(file);
    c.short_of_resources = 1;
    fail(c, "unable to open file\n");
    return false;
  }
  // -R compares the old file, before it goes, with what was read of it.
  c.in->hash_source = c.remove;
  return true;
}

// In the conversion modes the output usually has the input's own name, which
// the input gives up as the output takes it.
bool check_output_free(Conversion& c) {
  const bool replaces_input = c.backup != nullptr && std::strcmp(c.output, c.input_name) == 0;
  const NameState taken = replaces_input ? NAME_FREE : safe_name_taken(c.output);
  if (taken != NAME_FREE) {
    fail_naming(c,
                taken == NAME_TOO_LONG ? "name too long for output file %s\n"
                                            : "will not overwrite existing output file %s\n",
                c.output);
    return false;
  }
  return true;
}

// A new partial file beside the output name, with its stream; on failure
// nothing stays behind.
bool start_partial_output(Conversion& c) {
  std::FILE* file = safe_create_partial(c.safe, c.output);
  if (file == nullptr) {
    c.short_of_resources = shortage(errno);
    return false;
  }
  c.out = stream_attach(file, 1);
  if (c.out != nullptr) {
    // -R compares the file read back with exactly the bytes written to it.
    c.out->hash_source = c.remove;
    return true;
  }
  std::fclose(file);
  safe_remove_partial(c.safe);
  c.short_of_resources = 1;
  return false;
}

// The conversion's outputs: partial files beside the output's name, the
// first taken back (closed and removed) when a stored copy replaces it.
ByteStream* start_sink_output(void* opaque) {
  Conversion& c = *static_cast<Conversion*>(opaque);
  return start_partial_output(c) ? c.out : nullptr;
}

void drop_sink_output(void* opaque, ByteStream* output) {
  Conversion& c = *static_cast<Conversion*>(opaque);
  stream_close(output);
  c.out = nullptr;
  safe_remove_partial(c.safe);
}

void run_conversion(Conversion& c) {
  if (mode_converts(c.mode) && !check_backup_free(c)) return;
  if (!open_input(c)) return;
  c.output = output_name(c.input_name, c.mode);
  if (c.output == nullptr) {
    fail_for_memory(c);
    return;
  }
  if (!check_output_free(c)) return;
  // With -R the bytes moved are hashed for the check of the result.
  const ConvertSink sink{start_sink_output, drop_sink_output, &c, c.output, QUENDRIL_WRITE_FAILED, false};
  c.request.mode = c.mode;
  c.request.input = c.in;
  c.request.input_size = c.facts.size;
  c.request.sink = &sink;
  c.request.hash_for_check = c.remove;
  const ConvertOutcome outcome = convert_run(c.converter, c.request, &c.made);
  c.request.sink = nullptr;
  if (outcome == ConvertOutcome::done) {
    c.out = c.made.output;
    return;
  }
  message_format(c.message, "%s\n", c.made.message);
  c.failed = 1;
  c.status = c.made.status;
  if (c.made.status == QUENDRIL_OUT_OF_MEMORY) c.short_of_resources = 1;
}

// -R: the old file is removed only when the new one, as written, gives back
// what the old one holds; so neither a coding fault nor a write that went
// wrong can cost the only copy. The check reads the file through the
// descriptor that wrote it, not by its name, and hashes all its bytes, so
// that what is published and what the old file's removal waits for can be
// compared with what was checked (safe_output_held); a file that changed
// during the check fails it.
bool output_reads_back(Conversion& c) {
  if (safe_keep_output(c.safe, c.out->file) != 0) {
    c.short_of_resources = shortage(errno);
    return false;
  }
  const std::int32_t descriptor = safe_check_descriptor(c.safe);
  ByteStream* check = descriptor >= 0 ? stream_on_descriptor(descriptor, 0, 0) : nullptr;
  if (check == nullptr) {
    c.short_of_resources = descriptor >= 0 || shortage(errno);
    safe_close_descriptor(descriptor);
    return false;
  }
  check->hash_source = 1;
  ConvertResult failure{};
  bool same = convert_check(c.converter, c.request, c.made, check, &failure);
  if (!same && failure.status == QUENDRIL_OUT_OF_MEMORY) c.short_of_resources = 1;
  if (!same && failure.status == QUENDRIL_CANCELLED) c.status = QUENDRIL_CANCELLED;
  // Bytes after the coded end, should there be any, are published too.
  while (same && stream_read_byte(check) >= 0) {
  }
  // Only the bytes written: another process may have written into the
  // partial file too, beyond them or over them.
  same = same && check->failed == STREAM_OK && check->bytes_moved == c.out->bytes_moved &&
         check->source_hash == c.out->source_hash;
  if (same) safe_note_output_hash(c.safe, check->source_hash, check->bytes_moved);
  stream_close(check);
  safe_close_descriptor(descriptor);
  return same && safe_output_held(c.safe, nullptr) == OUTPUT_HELD;
}

// The conversion modes, when the input's name no longer leads to the input
// (another file put there, or the input moved away) while the input still
// holds what was read: the finished output is then the only copy of that
// content. It takes the backup name, where the old file would have gone, or
// where that cannot be, stays under its partial name; the file fails,
// saying where.
void keep_what_was_read(Conversion& c) {
  const char* kept = c.backup;
  if (safe_publish_partial(c.safe, c.backup) != 0) kept = safe_keep_partial(c.safe);
  fail_naming(c, "file moved or replaced during conversion; what was read is kept as %s\n", kept);
}

// The publication failed: the old file goes back under its name where it
// can, and the message says where each file is.
void fail_publication(Conversion& c, int error) {
  char* message = c.message;
  message_format(message,
                 error == EEXIST ? "will not overwrite existing output file %s" : "unable to rename output file to %s",
                 c.output);
  if (c.old_at_backup && safe_move_input(c.safe, c.in->file, &c.facts, c.backup, c.input_name) == SAFE_MOVED) {
    c.old_at_backup = 0;
  }
  if (c.old_at_backup) message_append(message, "; old file kept as %s", c.backup);
  const char* left = nullptr;
  if (safe_remove_partial(c.safe, &left) != 0 && left != nullptr) message_append(message, "; new file left as %s", left);
  message_append(message, "\n");
  c.failed = 1;
}

// The input moves to its backup name and the output takes its own. Fails the
// file, with the input back under its name, when either name is taken
// meanwhile or cannot be given, or when the input is no longer the file that
// was read as it was read: rewritten in place, its name given to another.
// From here on the signals wait for the file's report, so that the report
// tells what is on the disk.
void publish_output(Conversion& c) {
  signals_hold_until_reported(safe_file_hold(c.safe));
  // -R: the partial file must still be the one checked, with its content.
  if (c.remove) {
    const OutputState held = safe_output_held(c.safe, nullptr);
    if (held != OUTPUT_HELD) {
      fail(c, held == OUTPUT_UNKNOWN ? "unable to check the new file; old file kept\n"
                       : "new file changed after its check; old file kept\n");
      return;
    }
  }
  const bool moves_input = c.backup != nullptr;
  if (moves_input && safe_input_replaced(c.safe, c.in->file, &c.facts, c.input_name)) {
    keep_what_was_read(c);
    return;
  }
  SafeMove moved = safe_input_unchanged(c.in->file, &c.facts) ? SAFE_MOVED : SAFE_CHANGED;
  if (moved == SAFE_MOVED && moves_input) moved = safe_move_input(c.safe, c.in->file, &c.facts, c.input_name, c.backup);
  if (moved == SAFE_CHANGED && moves_input && safe_input_replaced(c.safe, c.in->file, &c.facts, c.input_name)) {
    keep_what_was_read(c);
  } else if (moved == SAFE_CHANGED) {
    fail(c, "file changed during conversion; old file kept\n");
  } else if (moved == SAFE_CHANGED_ASIDE) {
    fail_naming(c, "file changed during conversion; old file kept as %s\n", c.backup);
  } else if (moved != SAFE_MOVED) {
    fail_naming(c, errno == EEXIST ? "will not overwrite existing backup file %s\n" : "unable to rename file to %s\n",
                c.backup);
  } else {
    c.old_at_backup = moves_input ? 1 : 0;
    if (safe_publish_partial(c.safe, c.output) != 0) {
      fail_publication(c, errno);
    } else {
      c.published = 1;
    }
  }
}

// Why a check after the old file's removal failed, in the message.
const char* failed_check_text(RemovalCheck check) {
  switch (check) {
    case CHECK_OLD_CHANGED: return "file changed during conversion";
    case CHECK_NEW_UNKNOWN: return "unable to check the new file";
    default: return "new file changed after publication";
  }
}

// -R, once the output has its name: the removal transaction (files/removal.h)
// takes the old file from its name, removes it and checks both files after;
// here its outcome becomes the file's message.
void take_old_file_away(Conversion& c) {
  const RemovalResult removal = removal_finish(c.safe, c.in->file, &c.facts, old_file_name(c), c.output,
                                               c.in->bytes_moved, c.in->source_hash);
  const char* reason = failed_check_text(removal.check);
  switch (removal.outcome) {
    case REMOVAL_DONE:
      return;
    case REMOVAL_UNSYNCED:
      fail_keeping_old(c, "unable to sync the directory");
      return;
    case REMOVAL_REPLACED:
      fail_naming(c, "file moved or replaced during conversion; what was read is in %s\n", c.output);
      return;
    case REMOVAL_CHANGED:
      fail_keeping_old(c, "file changed during conversion");
      return;
    case REMOVAL_CHANGED_ASIDE:
      fail_naming(c, "file changed during conversion; old file kept as %s\n", safe_taken_name(c.safe));
      return;
    case REMOVAL_UNREMOVED:
      c.unremoved = 1;
      return;
    case REMOVAL_UNREMOVED_ASIDE:
      c.unremoved = 2;
      return;
    case REMOVAL_KEPT:
    case REMOVAL_WRITTEN_BACK:
      fail_keeping_old(c, reason);
      return;
    case REMOVAL_WRITTEN_ASIDE:
      message_format(c.message, "%s; old file kept as %s\n", reason, safe_taken_name(c.safe));
      c.failed = 1;
      return;
    case REMOVAL_LOST:
      message_format(c.message, "%s; unable to write the old file back\n", reason);
      c.failed = 1;
      return;
  }
}

// Completes a successful output: everything written, checked with -R, the
// input's mode and times given to it, on the disk with -R, then published;
// with -R the old file is then taken from its name for its removal.
void complete_output(Conversion& c) {
  stream_flush(c.out);
  if (c.out->used != 0) {
    fail_writing(c);
    return;
  }
  // A file system without permissions or owners keeps the output as it is;
  // with -R the old file then stays, with its own.
  if (safe_copy_facts(c.out->file, &c.facts) != 0) c.attributes_lost = c.remove;
  if (c.remove && safe_sync_file(c.out->file) != 0) {
    fail_writing(c);
    return;
  }
  if (c.remove && !output_reads_back(c)) {
    fail(c, "unable to verify the new file; old file kept\n");
    return;
  }
  const std::int32_t closed = stream_close(c.out);
  c.out = nullptr;
  if (closed < 0) {
    fail_writing(c);
    return;
  }
  publish_output(c);
  if (!c.failed && c.remove && c.unheld_bytes == 0 && !c.attributes_lost) take_old_file_away(c);
}

// -R of a GIF: bytes after its trailer are held only by a stored copy; where
// the output does not hold them, the old file stays, since those bytes were
// the user's.
void note_unheld_bytes(Conversion& c) {
  if (!c.remove || c.made.input_coder != CODER_GIF || c.made.stored) return;
  const std::int64_t after = c.facts.size - stream_tell(c.in);
  if (after > 0) c.unheld_bytes = after;
}

void format_result(Conversion& c) {
  char* message = c.message;
  const std::int32_t images = c.made.image_count;
  if (c.made.stored && c.mode == MODE_DECOMPRESS) {
    message_format(message, "completed");
  } else {
    message_format(message, "completed, %d image%s", images, images == 1 ? "" : "s");
    if (c.made.output_coder != CODER_GIF) {
      const std::int64_t savings = c.in_bytes > 0 ? (c.in_bytes - c.out_bytes) * 100 / c.in_bytes : 0;
      message_append(message, " (%lld%% savings)", static_cast<long long>(savings));
    }
  }
  if (c.unremoved) message_append(message, ", but unable to remove %s", old_file_name(c));
  if (c.unremoved == 2) message_append(message, " (left as %s)", safe_taken_name(c.safe));
  if (c.unheld_bytes > 0 || c.attributes_lost) {
    message_append(message, ", but old file kept");
    if (c.old_at_backup) message_append(message, " as %s", c.backup);
  }
  if (c.unheld_bytes > 0) {
    message_append(message, ": %lld byte%s after the GIF trailer, not in the new file",
                   static_cast<long long>(c.unheld_bytes), c.unheld_bytes == 1 ? "" : "s");
  } else if (c.attributes_lost) {
    message_append(message, ": its mode and times could not be given to the new file");
  }
  message_append(message, "\n");
}

void convert(Conversion& c) {
  run_conversion(c);
  if (c.failed) return;
  c.in_bytes = stream_tell(c.in);
  c.out_bytes = stream_tell(c.out);
  note_unheld_bytes(c);
  complete_output(c);
  if (c.failed) return;
  format_result(c);
}

// -R did not remove the old file of a completed conversion.
bool kept_by_remove(const Conversion& c) { return c.unremoved != 0 || c.unheld_bytes > 0 || c.attributes_lost; }

void report(const Conversion& c) {
  const char* message = c.message;
  file_report_console(c.lines, "\t");
  file_report_console(c.lines, message);
  file_report_flush(c.lines);
  file_report_log(c.lines, c.failed || kept_by_remove(c) ? " failed - " : " ");
  file_report_log(c.lines, message);
  // The file's lines are complete: a signal that waited for them belongs to
  // no file.
  file_report_in_progress(c.lines, 0);
  signals_reported(safe_file_hold(c.safe));
}

void finish_conversion(Conversion& c) {
  if (c.in != nullptr) stream_close(c.in);
  if (c.out != nullptr) stream_close(c.out);
  safe_remove_partial(c.safe);
  safe_end_file(c.safe);
  release_hook(c.output);
  release_hook(c.backup);
}

// The console's image lines: "processing image ..." as an image starts, then
// a percentage that five backspaces take back each time, and the end of the
// line once all its pixels are moved. A failure while a line is open ends it
// first.
struct ConsoleProgress {
  const FileReport* lines;
  std::int32_t line_open;
  const FileCall* call;  // the library's caller, told too; or null
};

void show_percent(const FileReport* lines, long long done, long long total) {
  const auto percent = static_cast<std::int32_t>(done * 100 / total);
  // The tens digit always shows.
  const char text[] = {'\b', '\b', '\b', '\b', '\b', percent == 100 ? '1' : ' ',
                       static_cast<char>('0' + (percent / 10) % 10), static_cast<char>('0' + percent % 10), '%', ' ', '\0'};
  file_report_console(lines, text);
  file_report_flush(lines);
}

void show_progress(void* opaque, const quendril_progress* progress) {
  auto* console = static_cast<ConsoleProgress*>(opaque);
  if (console->call != nullptr && console->call->progress != nullptr) {
    console->call->progress(console->call->progress_opaque, progress);
  }
  if (progress->event == QUENDRIL_EVENT_IMAGE) {
    char line[96];
    std::snprintf(line, sizeof line, "\tprocessing image %d, %dx%d, %d bpp: ", progress->image, progress->width,
                  progress->height, progress->bits_per_pixel);
    file_report_console(console->lines, line);
    console->line_open = 1;
    return;
  }
  if (progress->pixels_done == 0) {
    file_report_console(console->lines, "     ");
    return;
  }
  show_percent(console->lines, progress->pixels_done, progress->pixels_total);
  if (progress->pixels_done == progress->pixels_total) {
    file_report_console(console->lines, "\n");
    console->line_open = 0;
  }
}

// The lines of a file tried again: the text its earlier attempts made is
// out already (or held), and the same conversion makes it again first, so
// that much is passed over.
struct RetryLines {
  const FileReport* lines;
  FileRetry* retry;
  std::int64_t console_at, log_at;
};

const char* past_made(const char* text, std::int64_t* at, std::int64_t made) {
  const auto length = static_cast<std::int64_t>(std::strlen(text));
  const std::int64_t skip = made - *at < 0 ? 0 : made - *at < length ? made - *at : length;
  *at += length;
  return text + skip;
}

void retry_console(void* opaque, const char* text) {
  auto* r = static_cast<RetryLines*>(opaque);
  const char* rest = past_made(text, &r->console_at, r->retry->console_made);
  if (*rest != '\0') file_report_console(r->lines, rest);
}

void retry_log(void* opaque, const char* text) {
  auto* r = static_cast<RetryLines*>(opaque);
  const char* rest = past_made(text, &r->log_at, r->retry->log_made);
  if (*rest != '\0') file_report_log(r->lines, rest);
}

void retry_flush(void* opaque) { file_report_flush(static_cast<RetryLines*>(opaque)->lines); }

void retry_in_progress(void* opaque, std::int32_t open) {
  file_report_in_progress(static_cast<RetryLines*>(opaque)->lines, open);
}

// What the library's caller learns of the file; the output's name, once it
// has it, becomes the caller's.
void tell_caller(Conversion& c, FileCall* call) {
  const bool done = !c.failed && !kept_by_remove(c);
  call->status = done ? QUENDRIL_OK : c.status != QUENDRIL_OK ? c.status : QUENDRIL_FILE_FAILED;
  message_format(call->message, "%s", c.message);
  call->output = nullptr;
  if (c.published) {
    call->output = c.output;
    c.output = nullptr;
  }
}

}  // namespace

std::int32_t convert_file(const RunOptions* options, Converter* converter, SafeFile* safe, const FileReport* given,
                          const char* name, FileRetry* retry, FileCall* call) {
  FileRetry once{};
  if (retry == nullptr) retry = &once;
  RetryLines counted{given, retry, 0, 0};
  const FileReport retry_lines{retry_console, retry_flush, retry_log, retry_in_progress, &counted};
  const FileReport* lines = &retry_lines;
  retry->deferred = 0;
  Conversion c{};
  c.mode = run_mode(*options);
  c.remove = options->remove;
  message_format(c.message, "file %s:", name);
  file_report_console(lines, c.message);
  file_report_console(lines, "\n");
  // Out before anything can interrupt the file: the interruption's line,
  // written past the console's buffer, completes this one.
  file_report_flush(lines);
  file_report_log(lines, c.message);
  file_report_in_progress(lines, 1);

  ConsoleProgress console{lines, 0, call};
  c.request.progress = show_progress;
  c.request.progress_opaque = &console;
  if (call != nullptr) c.request.cancel = call->cancel;
  c.converter = converter;
  c.safe = safe;
  c.lines = lines;
  c.input_name = name;
  convert(c);
  if (c.failed && c.short_of_resources && retry->allowed) {
    // Not reported: the caller converts it again when fewer run.
    retry->deferred = 1;
    if (counted.console_at > retry->console_made) retry->console_made = counted.console_at;
    if (counted.log_at > retry->log_made) retry->log_made = counted.log_at;
    signals_reported(safe_file_hold(c.safe));
    finish_conversion(c);
    return 0;
  }
  if (console.line_open) file_report_console(lines, "\n\t");
  report(c);
  if (call != nullptr) tell_caller(c, call);
  finish_conversion(c);
  file_report_in_progress(lines, 0);
  return c.failed || kept_by_remove(c) ? 1 : 0;
}

}  // namespace quendril

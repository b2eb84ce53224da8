#include "cli/convert_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/buffers.h"
#include "cli/file_naming.h"
#include "cli/gif_walker.h"
#include "cli/log.h"
#include "cli/options.h"
#include "cli/routing.h"
#include "common/alloc_hook.h"
#include "stream/file_stream.h"
#include "stream/safe_files.h"

std::int32_t convert_failures = 0;

namespace {

// When on, a compressed result larger than its GIF is replaced by a verbatim
// copy of the GIF.
constexpr std::int32_t store_if_larger = 1;

constexpr std::uint32_t HEADER_SIZE = 6;
constexpr std::uint8_t VERSION_11 = 0x11;
constexpr std::uint8_t VERSION_20 = 0x20;

// Everything one conversion opens or makes, released by finish_conversion.
//
// The input keeps its name until the output is complete (and, with -R,
// checked); the output is written under a partial name beside its own. Only
// then, with the signals held back, does the input move to its backup name
// (conversion modes) and the output take its name, each by a move that never
// replaces a file. So a failure or an interruption at any other moment leaves
// the input as it was and no output.
struct Conversion {
  const char* input_name;  // the command-line name
  char* backup;            // conversion modes: where the old file goes
  char* output;
  FileStream* in;
  FileStream* out;          // on the partial file
  FileFacts facts;          // of the input, for the output and the copy checks
  std::uint8_t header[HEADER_SIZE];  // as written to the output
  std::int32_t output_kind;
  std::int32_t stored;      // the output is a verbatim copy of the input
  std::uint64_t moved_hash; // of the bytes moved, when -R checks the result
  std::int64_t in_bytes;
  std::int64_t out_bytes;
  std::int32_t image_count;
  std::int32_t failed;
  std::int32_t unremoved;   // -R could not remove the old file
};

void fail(Conversion& c, const char* message) {
  message_format("%s", message);
  c.failed = 1;
}

void fail_naming(Conversion& c, const char* format, const char* name) {
  message_format(format, name);
  c.failed = 1;
}

// The old file's name after the conversion: the backup in the conversion
// modes, else the input itself.
const char* old_file_name(const Conversion& c) { return c.backup != nullptr ? c.backup : c.input_name; }

bool check_backup_free(Conversion& c) {
  c.backup = backup_name(c.input_name);
  if (c.backup == nullptr) {
    fail(c, "out of memory while copying filename\n");
    return false;
  }
  if (safe_name_taken(c.backup)) {
    fail_naming(c, "will not overwrite existing backup file %s\n", c.backup);
    return false;
  }
  return true;
}

bool open_input(Conversion& c) {
  std::int32_t why = 0;
  std::FILE* file = safe_open_input(c.input_name, &c.facts, &why);
  if (file == nullptr) {
    fail(c, why == SAFE_NOT_REGULAR ? "not a regular file\n" : "unable to open file\n");
    return false;
  }
  c.in = stream_attach(file, 0);
  if (c.in == nullptr) {
    std::fclose(file);
    fail(c, "unable to open file\n");
    return false;
  }
  return true;
}

// In the conversion modes the output usually has the input's own name, which
// the input gives up as the output takes it.
bool check_output_free(Conversion& c) {
  const bool replaces_input = c.backup != nullptr && std::strcmp(c.output, c.input_name) == 0;
  if (!replaces_input && safe_name_taken(c.output)) {
    fail_naming(c, "will not overwrite existing output file %s\n", c.output);
    return false;
  }
  return true;
}

// A new partial file beside the output name, with its stream; on failure
// nothing stays behind.
bool start_partial_output(Conversion& c) {
  std::FILE* file = safe_create_partial(c.output);
  if (file == nullptr) return false;
  c.out = stream_attach(file, 1);
  if (c.out != nullptr) return true;
  std::fclose(file);
  safe_remove_partial();
  return false;
}

bool open_output(Conversion& c) {
  if (!start_partial_output(c)) {
    fail_naming(c, "unable to open output file %s\n", c.output);
    return false;
  }
  return true;
}

bool write_header(Conversion& c) {
  std::memcpy(c.header, header_buffer, HEADER_SIZE);
  if (stream_write_block(header_buffer, HEADER_SIZE, c.out) != HEADER_SIZE) {
    fail(c, "unable to write header\n");
    return false;
  }
  return true;
}

// A verbatim copy is whole only when it is as long as the input file.
bool copy_whole_input(Conversion& c) {
  return copy_verbatim(c.in, c.out) != 0 && stream_tell(c.out) == c.facts.size;
}

// -D on a file that is a GIF already (a stored copy): the output is the same
// bytes.
void copy_gif(Conversion& c) {
  c.output_kind = CODER_GIF;
  if (!open_output(c) || !write_header(c)) return;
  if (!copy_whole_input(c)) {
    fail(c, "unable to write output file\n");
    return;
  }
  c.stored = 1;
}

// A QND header in a mode that cannot take it. Gives true when the file is to
// be decoded (input_coder set).
bool accept_qnd_header(Conversion& c) {
  const std::uint8_t version = header_buffer[2];
  const RunMode mode = run_mode();
  if ((version == VERSION_11 && mode == MODE_CONVERT_V11) || (version == VERSION_20 && mode == MODE_CONVERT_V20)) {
    message_format("file is already version %s format\n", mode == MODE_CONVERT_V11 ? "1.1" : "2.0");
    c.failed = 1;
    return false;
  }
  if (version != VERSION_11 && version != VERSION_20) {
    message_format("unable to decompress this code version (%d.%d)\n", version >> 4, version & 15);
    c.failed = 1;
    return false;
  }
  if (!mode_compresses(mode)) {
    input_coder = version == VERSION_11 ? CODER_V11 : CODER_V20;
    return true;
  }
  fail(c, "file appears to be compressed already\n");
  return false;
}

void set_output_header() {
  const RunMode mode = run_mode();
  if (mode == MODE_DECOMPRESS) {
    std::memcpy(header_buffer, "GIF", 3);
    output_coder = CODER_GIF;
  } else if (mode == MODE_COMPRESS_V11 || mode == MODE_CONVERT_V11) {
    std::memcpy(header_buffer, "QN", 2);
    header_buffer[2] = VERSION_11;
    output_coder = CODER_V11;
  } else {
    std::memcpy(header_buffer, "QN", 2);
    header_buffer[2] = VERSION_20;
    output_coder = CODER_V20;
  }
}

// A coded result larger than its GIF becomes a verbatim copy of the whole GIF,
// read a second time from the same (regular) file.
bool store_copy_if_larger(Conversion& c) {
  if (!store_if_larger || input_coder != CODER_GIF || stream_tell(c.out) <= stream_tell(c.in)) return true;
  stream_close(c.out);
  c.out = nullptr;
  safe_remove_partial();
  if (!start_partial_output(c)) {
    fail(c, "unable to reset output file\n");
    return false;
  }
  if (stream_rewind(c.in) < 0) {
    fail(c, "unable to reset input file\n");
    return false;
  }
  if (!copy_whole_input(c)) {
    fail(c, "unable to rewrite output file\n");
    return false;
  }
  c.stored = 1;
  return true;
}

// Moves the content through the routing and completes the output. With -R
// the bytes moved are hashed for the check of the result.
void transfer(Conversion& c) {
  set_output_header();
  c.output_kind = output_coder;
  if (!open_output(c) || !write_header(c)) return;
  if (route_begin_coding(c.in, c.out) < 0) {
    fail(c, "unable to initialize coder\n");
    return;
  }
  route_check_on = opt_remove;
  route_check_hash = ROUTE_CHECK_START;
  const std::int32_t walked = transfer_gif(c.in, c.out, &c.image_count);
  route_check_on = 0;
  c.moved_hash = route_check_hash;
  if (walked < 0) {
    c.failed = 1;
    return;
  }
  if (route_end_coding() < 0) {
    fail(c, "error detected at end of file\n");
    return;
  }
  store_copy_if_larger(c);
}

void run_conversion(Conversion& c) {
  if (mode_converts(run_mode()) && !check_backup_free(c)) return;
  if (!open_input(c)) return;
  c.output = output_name(c.input_name);
  if (c.output == nullptr) {
    fail(c, "out of memory while copying filename\n");
    return;
  }
  if (!check_output_free(c)) return;
  if (stream_read_block(header_buffer, HEADER_SIZE, c.in) != HEADER_SIZE) {
    fail(c, "incomplete header\n");
    return;
  }
  if (std::memcmp(header_buffer, "GIF", 3) == 0) {
    if (run_mode() == MODE_DECOMPRESS) {
      copy_gif(c);
      return;
    }
    input_coder = CODER_GIF;
  } else if (std::memcmp(header_buffer, "QN", 2) != 0) {
    fail(c, "invalid header\n");
    return;
  } else if (!accept_qnd_header(c)) {
    return;
  }
  transfer(c);
}

// A stored copy read back must be the input's bytes, as many as it has.
bool copy_reads_back(Conversion& c, FileStream* check) {
  if (stream_rewind(c.in) < 0) return false;
  for (;;) {
    const std::int32_t original = stream_read_byte(c.in);
    if (original != stream_read_byte(check)) return false;
    if (original < 0) return stream_tell(c.in) == c.facts.size;
  }
}

// A coded or decoded result read back must give the same header and, decoded
// again, the same bytes and images as the conversion moved.
bool result_reads_back(Conversion& c, FileStream* check) {
  std::uint8_t header[HEADER_SIZE];
  if (stream_read_block(header, HEADER_SIZE, check) != HEADER_SIZE) return false;
  if (std::memcmp(header, c.header, HEADER_SIZE) != 0) return false;
  input_coder = c.output_kind;
  output_coder = CODER_NONE;
  if (route_begin_coding(check, nullptr) < 0) return false;
  route_check_on = 1;
  route_check_hash = ROUTE_CHECK_START;
  walker_quiet = 1;
  std::int32_t images = 0;
  const bool walked = transfer_gif(check, nullptr, &images) == 0;
  walker_quiet = 0;
  route_check_on = 0;
  return walked && route_end_coding() == 0 && images == c.image_count && route_check_hash == c.moved_hash;
}

// -R: the old file is removed only when the new one, as written, gives back
// what the old one holds; so neither a coding fault nor a write that went
// wrong can cost the only copy.
bool output_reads_back(Conversion& c) {
  const char* partial = safe_partial_name();
  FileStream* check = partial != nullptr ? stream_open(partial, 0) : nullptr;
  if (check == nullptr) return false;
  const bool same = c.stored ? copy_reads_back(c, check) : result_reads_back(c, check);
  stream_close(check);
  return same;
}

// The input moves to its backup name and the output takes its own. Fails the
// file, with the input back under its name, when either name is taken
// meanwhile or cannot be given, or when the input is no longer the file that
// was read as it was read: rewritten in place, its name given to another.
// From here on the signals wait for the file's report, so that the report
// tells what is on the disk.
void publish_output(Conversion& c) {
  safe_hold_until_reported();
  std::int32_t moved = safe_input_unchanged(c.in->file, &c.facts) ? 0 : SAFE_CHANGED;
  if (moved == 0 && c.backup != nullptr) moved = safe_move_input(c.in->file, &c.facts, c.input_name, c.backup);
  if (moved == SAFE_CHANGED) {
    fail(c, "file changed during conversion; old file kept\n");
  } else if (moved == SAFE_CHANGED_ASIDE) {
    fail_naming(c, "file changed during conversion; old file kept as %s\n", c.backup);
  } else if (moved != 0) {
    fail_naming(c, errno == EEXIST ? "will not overwrite existing backup file %s\n" : "unable to rename file to %s\n",
                c.backup);
  } else if (safe_publish_partial(c.output) != 0) {
    fail_naming(c,
                errno == EEXIST ? "will not overwrite existing output file %s\n"
                                : "unable to rename output file to %s\n",
                c.output);
    if (c.backup != nullptr) safe_move_input(c.in->file, &c.facts, c.backup, c.input_name);
  }
}

// -R, once the output has its name: its directory entry reaches the disk
// before anything happens to the old file, which is then taken from its name
// and checked to be the file that was read, unchanged. Whatever fails the
// check is put back and kept; so is everything when the disk does not
// confirm the new name.
void take_old_file_away(Conversion& c) {
  if (safe_sync_directory() != 0) {
    fail(c, "unable to sync the directory; old file kept\n");
    return;
  }
  const std::int32_t taken = safe_take_input_away(c.in->file, &c.facts, old_file_name(c));
  if (taken == SAFE_CHANGED) {
    fail(c, "file changed during conversion; old file kept\n");
  } else if (taken == SAFE_CHANGED_ASIDE) {
    fail_naming(c, "file changed during conversion; old file kept as %s\n", safe_taken_name());
  } else if (taken != 0) {
    c.unremoved = 1;
  }
}

// Completes a successful output: everything written, checked with -R, the
// input's mode and times given to it, on the disk with -R, then published;
// with -R the old file is then taken from its name for its removal.
void complete_output(Conversion& c) {
  stream_flush(c.out);
  if (c.out->used != 0) {
    fail(c, "unable to write output file\n");
    return;
  }
  if (opt_remove && !output_reads_back(c)) {
    fail(c, "unable to verify the new file; old file kept\n");
    return;
  }
  // A file system without permissions or owners keeps the output as it is.
  safe_copy_facts(c.out->file, &c.facts);
  const bool synced = !opt_remove || safe_sync_file(c.out->file) == 0;
  const std::int32_t closed = stream_close(c.out);
  c.out = nullptr;
  if (!synced || closed < 0) {
    fail(c, "unable to write output file\n");
    return;
  }
  publish_output(c);
  if (!c.failed && opt_remove) take_old_file_away(c);
}

// -R: the old file, taken from its name and checked, goes; one that cannot
// go is put back and reported.
void remove_old_file(Conversion& c) {
  if (!c.unremoved && safe_remove_taken() != 0) c.unremoved = 1;
}

void format_result(const Conversion& c) {
  if (c.stored && run_mode() == MODE_DECOMPRESS) {
    message_format("completed");
  } else {
    message_format("completed, %d image%s", c.image_count, c.image_count == 1 ? "" : "s");
    if (c.output_kind != CODER_GIF) {
      const std::int64_t savings = c.in_bytes > 0 ? (c.in_bytes - c.out_bytes) * 100 / c.in_bytes : 0;
      message_append(" (%lld%% savings)", static_cast<long long>(savings));
    }
  }
  if (c.unremoved) message_append(", but unable to remove %s", old_file_name(c));
  message_append("\n");
}

void convert(Conversion& c) {
  run_conversion(c);
  if (c.failed) return;
  c.in_bytes = stream_tell(c.in);
  c.out_bytes = stream_tell(c.out);
  complete_output(c);
  if (c.failed) return;
  if (opt_remove) remove_old_file(c);
  format_result(c);
}

void report(const Conversion& c) {
  std::printf("\t%s", message_buffer);
  std::fflush(stdout);
  log_line(c.failed || c.unremoved ? " failed - " : " ");
  log_line(message_buffer);
  safe_reported();
}

void finish_conversion(Conversion& c) {
  if (c.in != nullptr) stream_close(c.in);
  if (c.out != nullptr) stream_close(c.out);
  safe_remove_partial();
  safe_end_file();
  release_hook(c.output);
  release_hook(c.backup);
}

}  // namespace

void convert_file(const char* name) {
  message_format("file %s:", name);
  std::printf("%s\n", message_buffer);
  log_line(message_buffer);
  safe_note_file_in_progress(1);

  Conversion c{};
  c.input_name = name;
  convert(c);
  report(c);
  if (c.failed || c.unremoved) ++convert_failures;
  finish_conversion(c);
  safe_note_file_in_progress(0);
}

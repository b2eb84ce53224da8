#include "cli/convert_file.h"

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

std::int32_t convert_failures = 0;

namespace {

// When on, a compressed result larger than its GIF is replaced by a verbatim
// copy of the GIF.
constexpr std::int32_t store_if_larger = 1;

constexpr std::uint32_t HEADER_SIZE = 6;
constexpr std::uint8_t VERSION_11 = 0x11;
constexpr std::uint8_t VERSION_20 = 0x20;

// Everything one conversion opens or makes, released by finish_conversion.
struct Conversion {
  const char* input_name;    // the command-line name, or the backup name once renamed
  const char* original_name; // conversion modes: the command-line name, to undo the rename
  char* backup;
  char* output;
  FileStream* in;
  FileStream* out;
  std::int32_t image_count;
  std::int32_t failed;
};

// Opened without a FileStream: a probe that needs no memory cannot mistake a
// short moment of memory for a missing file and let the output or the rename
// overwrite the file it should have protected.
bool file_exists(const char* name) {
  std::FILE* probe = std::fopen(name, "rb");
  if (probe == nullptr) return false;
  std::fclose(probe);
  return true;
}

// Puts the file's failure message into message_buffer; the caller then goes
// straight to the report.
void fail(Conversion& c, const char* message) {
  message_format("%s", message);
  c.failed = 1;
}

void fail_naming(Conversion& c, const char* format, const char* name) {
  message_format(format, name);
  c.failed = 1;
}

bool is_conversion_mode() { return opt_to_v11 || opt_to_v20; }

// Moves the file to its backup name; afterwards it is read from there.
bool make_backup(Conversion& c) {
  c.backup = backup_name(c.input_name);
  if (c.backup == nullptr) {
    fail(c, "out of memory while copying filename\n");
    return false;
  }
  if (file_exists(c.backup)) {
    fail_naming(c, "will not overwrite existing backup file %s\n", c.backup);
    return false;
  }
  if (std::rename(c.input_name, c.backup) != 0) {
    fail_naming(c, "unable to rename file to %s\n", c.backup);
    return false;
  }
  c.original_name = c.input_name;
  c.input_name = c.backup;
  return true;
}

bool open_output(Conversion& c) {
  c.out = stream_open(c.output, 1);
  if (c.out == nullptr) {
    fail_naming(c, "unable to open output file %s\n", c.output);
    return false;
  }
  return true;
}

bool write_header(Conversion& c) {
  if (stream_write_block(header_buffer, HEADER_SIZE, c.out) != HEADER_SIZE) {
    fail(c, "unable to write header\n");
    return false;
  }
  return true;
}

// -D on a file that is a GIF already (a stored copy): the output is the same
// bytes.
void copy_gif(Conversion& c) {
  if (!open_output(c) || !write_header(c)) return;
  if (copy_verbatim(c.in, c.out) == 0) {
    fail(c, "unable to write output file\n");
    return;
  }
  message_format("completed\n");
}

// A QND header in a mode that cannot take it. Gives true when the file is to
// be decoded (input_coder set).
bool accept_qnd_header(Conversion& c) {
  const std::uint8_t version = header_buffer[2];
  if ((version == VERSION_11 && opt_to_v11) || (version == VERSION_20 && opt_to_v20)) {
    stream_close(c.in);
    c.in = nullptr;
    const bool restored = std::rename(c.input_name, c.original_name) == 0;
    if (restored) c.input_name = c.original_name;
    message_format("file is already version %s format%s\n", opt_to_v11 ? "1.1" : "2.0",
                   restored ? "" : " (unable to restore name)");
    c.failed = 1;
    return false;
  }
  if (version != VERSION_11 && version != VERSION_20) {
    message_format("unable to decompress this code version (%d.%d)\n", version >> 4, version & 15);
    c.failed = 1;
    return false;
  }
  if (opt_decompress || opt_to_v11 || opt_to_v20) {
    input_coder = version == VERSION_11 ? 1 : 2;
    return true;
  }
  fail(c, "file appears to be compressed already\n");
  return false;
}

void set_output_header() {
  if (opt_decompress) {
    std::memcpy(header_buffer, "GIF", 3);
    output_coder = 0;
  } else if (opt_v11 || opt_to_v11) {
    std::memcpy(header_buffer, "QN", 2);
    header_buffer[2] = VERSION_11;
    output_coder = 1;
  } else {
    std::memcpy(header_buffer, "QN", 2);
    header_buffer[2] = VERSION_20;
    output_coder = 2;
  }
}

// A coded result larger than its GIF becomes a verbatim copy of the whole GIF.
bool store_copy_if_larger(Conversion& c) {
  if (!store_if_larger || input_coder != 0 || stream_tell(c.out) <= stream_tell(c.in)) return true;
  stream_close(c.out);
  c.out = stream_open(c.output, 1);
  if (c.out == nullptr) {
    fail(c, "unable to reset output file\n");
    return false;
  }
  stream_close(c.in);
  c.in = stream_open(c.input_name, 0);
  if (c.in == nullptr) {
    fail(c, "unable to reset input file\n");
    return false;
  }
  if (copy_verbatim(c.in, c.out) == 0) {
    fail(c, "unable to rewrite output file\n");
    return false;
  }
  return true;
}

void format_result(const Conversion& c) {
  message_format("completed, %d image%s", c.image_count, c.image_count == 1 ? "" : "s");
  if (output_coder != 0) {
    const std::int64_t in_bytes = stream_tell(c.in);
    const std::int64_t out_bytes = stream_tell(c.out);
    const auto savings = static_cast<std::int32_t>(in_bytes > 0 ? (in_bytes - out_bytes) * 100 / in_bytes : 0);
    message_append(" (%d%% savings)", savings);
  }
  message_append("\n");
}

// Moves the content through the routing and completes the output.
void transfer(Conversion& c) {
  set_output_header();
  if (!open_output(c) || !write_header(c)) return;
  if (route_begin_coding(c.in, c.out) < 0) {
    fail(c, "unable to initialize coder\n");
    return;
  }
  if (transfer_gif(c.in, c.out, &c.image_count) < 0) {
    c.failed = 1;
    return;
  }
  if (route_end_coding() < 0) {
    fail(c, "error detected at end of file\n");
    return;
  }
  if (!store_copy_if_larger(c)) return;
  format_result(c);
}

// The output's last bytes reach the file only at its close; a result is not
// reported as completed (nor its input removed by -R) before they have.
void close_output_before_report(Conversion& c) {
  if (c.failed || c.out == nullptr) return;
  const std::int32_t closed = stream_close(c.out);
  c.out = nullptr;
  if (closed < 0) {
    fail(c, "unable to write output file\n");
    std::remove(c.output);
  }
}

void run_conversion(Conversion& c) {
  if (is_conversion_mode() && !make_backup(c)) return;
  c.in = stream_open(c.input_name, 0);
  if (c.in == nullptr) {
    fail(c, "unable to open file\n");
    return;
  }
  c.output = output_name(c.input_name);
  if (c.output == nullptr) {
    fail(c, "out of memory while copying filename\n");
    return;
  }
  if (file_exists(c.output)) {
    fail_naming(c, "will not overwrite existing output file %s\n", c.output);
    return;
  }
  if (stream_read_block(header_buffer, HEADER_SIZE, c.in) != HEADER_SIZE) {
    fail(c, "incomplete header\n");
    return;
  }
  if (std::memcmp(header_buffer, "GIF", 3) == 0) {
    if (opt_decompress) {
      copy_gif(c);
      return;
    }
    input_coder = 0;
  } else if (std::memcmp(header_buffer, "QN", 2) != 0) {
    fail(c, "invalid header\n");
    return;
  } else if (!accept_qnd_header(c)) {
    return;
  }
  transfer(c);
}

void report(const Conversion& c) {
  std::printf("\t%s", message_buffer);
  std::fflush(stdout);
  log_line(c.failed ? " failed - " : " ");
  log_line(message_buffer);
}

void finish_conversion(Conversion& c) {
  if (c.in != nullptr) stream_close(c.in);
  if (c.out != nullptr) {
    stream_close(c.out);
    if (c.failed) std::remove(c.output);
  }
  release_hook(c.output);
  release_hook(c.backup);
}

}  // namespace

void convert_file(const char* name) {
  message_format("file %s:", name);
  std::printf("%s\n", message_buffer);
  log_line(message_buffer);

  Conversion c{name, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};
  run_conversion(c);
  close_output_before_report(c);
  report(c);
  if (!c.failed && opt_remove) std::remove(c.input_name);
  if (c.failed) ++convert_failures;
  finish_conversion(c);
}

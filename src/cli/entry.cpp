#include "cli/entry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cli/batch.h"
#include "files/file_naming.h"
#include "cli/help_pages.h"
#include "cli/interruption.h"
#include "cli/log.h"
#include "cli/log_guard.h"
#include "cli/options.h"
#include "core/convert.h"
#include "files/safe_files.h"
#include "files/signals.h"

namespace quendril {

namespace {

// The file names live for the whole run; held here so they stay reachable.
char** file_names = nullptr;

// The run's conversion handle and file-safety record, made once and reused
// by every image and file (the first worker's in a run on several); never
// released.
Converter* converter = nullptr;
SafeFile* safe_file = nullptr;

// The line that says what the run does, for the console and the log.
void format_mode_line(RunMode mode, char* line, std::size_t size) {
  if (mode.direction == Direction::decompress) {
    std::snprintf(line, size, "Decompressing QND files.\n");
  } else {
    std::snprintf(line, size, "%s files to version %s format.\n",
                  mode.direction == Direction::compress ? "Compressing GIF" : "Converting QND", mode.version->name);
  }
}

}  // namespace

int quendril_main(int argc, char** argv) {
  const RunOptions options = parse_options(&argc, &argv);
  file_names = argv;
  if (options.help || argc <= 1) {
    show_help_pages();
    end_program();
  }
  if (run_modes_conflict(options)) {
    std::fputs("invalid command line - type QUENDRIL -H for instructions", stdout);
    end_program();
  }
  // `quendril -LOG *.gif` would take the first GIF for the log.
  if (options.log_file != nullptr && log_name_is_data_file(options.log_file)) {
    std::printf("will not use %s as the log file: its name ends in .gif, .qnd or .bak\n", options.log_file);
    end_program();
  }
  print_lines(banner_lines);
  const RunMode mode = run_mode(options);
  add_default_extensions(argc, file_names, mode);
  log_use_file(options.log_file);
  log_keep_apart(argc - 1, file_names + 1, mode);
  const std::int32_t files = argc - 1;
  const std::int32_t workers = batch_worker_count(files);
  signals_use_holds();
  converter = converter_create();
  safe_file = converter != nullptr ? safe_file_create(log_guard_add) : nullptr;
  if (safe_file == nullptr) {
    std::fputs("unable to allocate enough memory to start up", stdout);
    end_program();
  }
  log_line(banner_lines[0]);
  char mode_line[64];
  format_mode_line(mode, mode_line, sizeof mode_line);
  std::fputs(mode_line, stdout);
  log_line(mode_line);
  signals_install_handlers(options.log_file);
  const std::int32_t failures = batch_run(&options, files, file_names + 1, workers, converter, safe_file);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace quendril

#include "cli/entry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cli/buffers.h"
#include "cli/convert_file.h"
#include "cli/file_naming.h"
#include "cli/help_pages.h"
#include "cli/log.h"
#include "cli/options.h"
#include "cli/routing.h"
#include "common/alloc_hook.h"
#include "lzw/lzw_state.h"
#include "model/model_v11.h"
#include "model/model_v20.h"
#include "stream/safe_files.h"

namespace {

// The file names live for the whole run; held here so they stay reachable.
char** file_names = nullptr;

// Made once and reused by every image and file; never released.
bool create_coding_state() {
  lzw_state = static_cast<LzwState*>(alloc_hook(sizeof(LzwState)));
  if (lzw_state == nullptr) return false;
  model_v11 = model11_create();
  if (model_v11 == nullptr) return false;
  model_v20 = model20_create();
  return model_v20 != nullptr;
}

const char* mode_line() {
  switch (run_mode()) {
    case MODE_COMPRESS_V11: return "Compressing GIF files to version 1.1 format.\n";
    case MODE_DECOMPRESS: return "Decompressing QND files.\n";
    case MODE_CONVERT_V11: return "Converting QND files to version 1.1 format.\n";
    case MODE_CONVERT_V20: return "Converting QND files to version 2.0 format.\n";
    case MODE_COMPRESS_V20: break;
  }
  return "Compressing GIF files to version 2.0 format.\n";
}

}  // namespace

int quendril_main(int argc, char** argv) {
  parse_options(&argc, &argv, option_table);
  file_names = argv;
  if (opt_help || argc <= 1) {
    show_help_pages();
    end_program();
  }
  if (run_modes_conflict()) {
    std::fputs("invalid command line - type QUENDRIL -H for instructions", stdout);
    end_program();
  }
  // `quendril -LOG *.gif` would take the first GIF for the log.
  if (opt_log_file != nullptr && log_name_is_data_file(opt_log_file)) {
    std::printf("will not use %s as the log file: its name ends in .gif, .qnd or .bak\n", opt_log_file);
    end_program();
  }
  print_lines(banner_lines);
  add_default_extensions(argc, file_names);
  log_keep_apart(argc - 1, file_names + 1);
  if (!create_coding_state()) {
    std::fputs("unable to allocate enough memory to start up", stdout);
    end_program();
  }
  log_line(banner_lines[0]);
  message_format("%s", mode_line());
  std::fputs(message_buffer, stdout);
  log_line(message_buffer);
  safe_install_signal_handlers(opt_log_file);
  for (int i = 1; i < argc; ++i) convert_file(file_names[i]);
  std::fflush(stdout);
  return convert_failures == 0 ? 0 : 1;
}

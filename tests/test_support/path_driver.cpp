// The library's file call as a program, for the tests that run the same
// cases against the program and the library: takes the program's options
// for one file, [-1.1 | -D | -C1.1 | -C2.0] [-R] NAME, converts it with
// quendril_convert_path, prints the console text the call gives
// (quendril_path_report) and ends with the program's exit status: 0 when the
// file is done, else 1. A wrong command line ends with status 2.
#include <cstdio>
#include <cstring>

#include "quendril.h"

namespace {

struct Command {
  quendril_mode mode = QUENDRIL_MODE_COMPRESS;
  quendril_format format = QUENDRIL_FORMAT_20;
  unsigned flags = 0;
  const char* name = nullptr;
};

bool read_option(const char* text, Command* command) {
  if (std::strcmp(text, "-1.1") == 0) {
    command->format = QUENDRIL_FORMAT_11;
  } else if (std::strcmp(text, "-D") == 0) {
    command->mode = QUENDRIL_MODE_DECOMPRESS;
  } else if (std::strcmp(text, "-C1.1") == 0 || std::strcmp(text, "-C2.0") == 0) {
    command->mode = QUENDRIL_MODE_CONVERT;
    command->format = text[2] == '1' ? QUENDRIL_FORMAT_11 : QUENDRIL_FORMAT_20;
  } else if (std::strcmp(text, "-R") == 0) {
    command->flags |= QUENDRIL_REMOVE;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Command command;
  for (int i = 1; i < argc; ++i) {
    if (read_option(argv[i], &command)) continue;
    if (command.name != nullptr) {
      std::fprintf(stderr, "one file name only\n");
      return 2;
    }
    command.name = argv[i];
  }
  if (command.name == nullptr) {
    std::fprintf(stderr, "usage: %s [-1.1 | -D | -C1.1 | -C2.0] [-R] NAME\n", argv[0]);
    return 2;
  }
  quendril_ctx* ctx = quendril_create();
  if (ctx == nullptr) return 2;
  const quendril_status status = quendril_convert_path(ctx, command.name, command.mode, command.format, command.flags);
  std::fputs(quendril_path_report(ctx), stdout);
  if (status == QUENDRIL_BAD_ARGUMENT) std::fprintf(stderr, "%s\n", quendril_message(ctx));
  quendril_free(ctx);
  return status == QUENDRIL_OK ? 0 : status == QUENDRIL_BAD_ARGUMENT ? 2 : 1;
}

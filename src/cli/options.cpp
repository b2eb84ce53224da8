#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc_hook.h"

namespace quendril {

namespace {

// Each option once, by its name in lower case; the rule in options.h makes
// its spellings: '-' or the DOS-style '/', in the letter case users of
// either habit type.
struct OptionWord {
  const char* lower;
  OptionName name;
  bool every_spelling;  // false: only '-' and lower case
};

constexpr OptionWord OPTION_WORDS[] = {
    {"usage", OptionName::HELP, false},       {"help", OptionName::HELP, true},
    {"h", OptionName::HELP, true},            {"?", OptionName::HELP, true},
    {"1.1", OptionName::COMPRESS_V11, true},  {"d", OptionName::DECOMPRESS, true},
    {"c1.1", OptionName::CONVERT_V11, true},  {"c2.0", OptionName::CONVERT_V20, true},
    {"log", OptionName::LOG_FILE, true},      {"r", OptionName::REMOVE, true},
};

char capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` is `lower`, or (when `capitals` holds) `lower` in capitals.
bool spells(const char* text, const char* lower, bool capitals) {
  if (std::strcmp(text, lower) == 0) return true;
  if (!capitals) return false;
  for (; *text != '\0' && *lower != '\0'; ++text, ++lower) {
    if (*text != capital(*lower)) return false;
  }
  return *text == *lower;
}

bool takes_value(OptionName name) { return name == OptionName::LOG_FILE; }

// The vector being built. Kept here rather than on the stack so that its
// copies stay reachable when a later error ends the program: they are meant
// to live until the end anyway, and a leak checker should not call them lost.
char** new_vector = nullptr;

char* copy_text(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(alloc_hook(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Checks every value-taking option for its value before anything is set, and
// counts the file names.
int count_file_names(int argc, char** argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const OptionName name = option_named(argv[i]);
    if (name == OptionName::NONE) {
      ++files;
    } else if (takes_value(name)) {
      if (i + 1 >= argc) {
        std::printf("argument required for %s option\n", argv[i]);
        end_program();
      }
      ++i;
    }
  }
  return files;
}

void store_log_file(RunOptions* options, const char* option, const char* value) {
  char* copy = copy_text(value);
  if (copy == nullptr) {
    std::printf("out of memory while copying %s option", option);
    end_program();
  }
  release_hook(options->log_file);  // an earlier -LOG is replaced
  options->log_file = copy;
}

// Carries out one option; gives the number of arguments it consumed after
// its own.
int apply_option(RunOptions* options, OptionName name, const char* option, const char* next) {
  switch (name) {
    case OptionName::HELP: options->help = true; break;
    case OptionName::COMPRESS_V11: options->compress_v11 = true; break;
    case OptionName::DECOMPRESS: options->decompress = true; break;
    case OptionName::CONVERT_V11: options->convert_v11 = true; break;
    case OptionName::CONVERT_V20: options->convert_v20 = true; break;
    case OptionName::REMOVE: options->remove = true; break;
    case OptionName::LOG_FILE: store_log_file(options, option, next); return 1;
    case OptionName::NONE: break;
  }
  return 0;
}

}  // namespace

OptionName option_named(const char* text) {
  if (text[0] != '-' && text[0] != '/') return OptionName::NONE;
  for (const OptionWord& word : OPTION_WORDS) {
    if (!word.every_spelling && text[0] != '-') continue;
    if (spells(text + 1, word.lower, word.every_spelling)) return word.name;
  }
  return OptionName::NONE;
}

RunOptions parse_options(int* argc, char*** argv) {
  RunOptions options{};
  if (*argc <= 0) {
    *argc = 0;
    *argv = nullptr;
    return options;
  }
  const int count = *argc;
  char** args = *argv;
  const int files = count_file_names(count, args);

  new_vector = static_cast<char**>(alloc_hook(sizeof(char*) * static_cast<std::size_t>(1 + files)));
  if (new_vector == nullptr || (new_vector[0] = copy_text(args[0])) == nullptr) {
    std::fputs("out of memory while processing command line\n", stdout);
    end_program();
  }
  int kept = 1;
  for (int i = 1; i < count; ++i) {
    const OptionName name = option_named(args[i]);
    if (name != OptionName::NONE) {
      i += apply_option(&options, name, args[i], i + 1 < count ? args[i + 1] : nullptr);
      continue;
    }
    new_vector[kept] = copy_text(args[i]);
    if (new_vector[kept] == nullptr) {
      std::fputs("out of memory while copying file names\n", stdout);
      end_program();
    }
    ++kept;
  }
  *argc = kept;
  *argv = new_vector;
  return options;
}

bool run_modes_conflict(const RunOptions& options) {
  return options.compress_v11 + options.decompress + options.convert_v11 + options.convert_v20 > 1;
}

RunMode run_mode(const RunOptions& options) {
  if (options.compress_v11) return MODE_COMPRESS_V11;
  if (options.decompress) return MODE_DECOMPRESS;
  if (options.convert_v11) return MODE_CONVERT_V11;
  if (options.convert_v20) return MODE_CONVERT_V20;
  return MODE_COMPRESS_V20;
}

void end_program() {
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace quendril

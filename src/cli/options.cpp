#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/file_naming.h"
#include "common/alloc_hook.h"

namespace quendril {

namespace {

// Each option once, by its name in lower case; the rule in options.h makes
// its spellings: '-' or the DOS-style '/', in the letter case users of
// either habit type. The mode options come from the table of versions.
struct OptionWord {
  const char* lower;
  OptionName name;
  bool every_spelling;  // false: only '-' and lower case
};

constexpr OptionWord OPTION_WORDS[] = {
    {"usage", OptionName::HELP, false},    {"help", OptionName::HELP, true}, {"h", OptionName::HELP, true},
    {"?", OptionName::HELP, true},         {"d", OptionName::MODE, true},    {"log", OptionName::LOG_FILE, true},
    {"r", OptionName::REMOVE, true},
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

// `text` is 'c' and then `name`, in either case as a whole.
bool spells_conversion(const char* text, const char* name) {
  char lower[16];
  if (std::strlen(name) + 2 > sizeof lower) return false;
  lower[0] = 'c';
  std::strcpy(lower + 1, name);
  return spells(text, lower, true);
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
    const OptionName name = option_named(argv[i]).name;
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
int apply_option(RunOptions* options, OptionMeaning meaning, const char* option, const char* next) {
  switch (meaning.name) {
    case OptionName::HELP: options->help = true; break;
    case OptionName::MODE: options->modes |= mode_option_bit(meaning.mode); break;
    case OptionName::REMOVE: options->remove = true; break;
    case OptionName::LOG_FILE: store_log_file(options, option, next); return 1;
    case OptionName::NONE: break;
  }
  return 0;
}

}  // namespace

OptionMeaning option_named(const char* text) {
  const OptionMeaning none{OptionName::NONE, MODE_DECOMPRESS};
  if (text[0] != '-' && text[0] != '/') return none;
  const char* rest = text + 1;
  for (const OptionWord& word : OPTION_WORDS) {
    if (!word.every_spelling && text[0] != '-') continue;
    if (spells(rest, word.lower, word.every_spelling)) return {word.name, MODE_DECOMPRESS};
  }
  const FormatVersions versions = format_versions();
  for (std::int32_t i = 0; i < versions.count; ++i) {
    const FormatVersion& version = versions.rows[i];
    if (&version != &default_version() && spells(rest, version.name, true)) return {OptionName::MODE, compress_to(version)};
    if (spells_conversion(rest, version.name)) return {OptionName::MODE, convert_to(version)};
  }
  return none;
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
    const OptionMeaning meaning = option_named(args[i]);
    if (meaning.name != OptionName::NONE) {
      i += apply_option(&options, meaning, args[i], i + 1 < count ? args[i + 1] : nullptr);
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

void add_default_extensions(int argc, char** argv, RunMode mode) {
  for (int i = 1; i < argc; ++i) {
    char* completed = completed_name(argv[i], mode);
    if (completed == nullptr) {
      std::fputs("out of memory while parsing command line arguments", stdout);
      end_program();
    }
    release_hook(argv[i]);
    argv[i] = completed;
  }
}

// Callers rely on this not returning: after a failed allocation they go on to use the pointer
// without another test. std::exit does not unwind the stack, so destructors of the callers' local
// objects do not run.
void end_program() {
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace quendril

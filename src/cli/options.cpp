#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc_hook.h"

namespace quendril {

std::int32_t opt_help = 0;
std::int32_t opt_v11 = 0;
std::int32_t opt_decompress = 0;
std::int32_t opt_to_v11 = 0;
std::int32_t opt_to_v20 = 0;
std::int32_t opt_remove = 0;
char* opt_log_file = nullptr;

// Both the '-' and the DOS-style '/' spellings are accepted, in the letter
// cases users of either habit type.
const OptionSpec option_table[] = {
    {"-usage", OPTION_SET, &opt_help},       {"-help", OPTION_SET, &opt_help},
    {"/help", OPTION_SET, &opt_help},        {"-HELP", OPTION_SET, &opt_help},
    {"/HELP", OPTION_SET, &opt_help},        {"-h", OPTION_SET, &opt_help},
    {"/h", OPTION_SET, &opt_help},           {"-H", OPTION_SET, &opt_help},
    {"/H", OPTION_SET, &opt_help},           {"-?", OPTION_SET, &opt_help},
    {"/?", OPTION_SET, &opt_help},           {"-1.1", OPTION_SET, &opt_v11},
    {"/1.1", OPTION_SET, &opt_v11},          {"-d", OPTION_SET, &opt_decompress},
    {"/d", OPTION_SET, &opt_decompress},     {"-D", OPTION_SET, &opt_decompress},
    {"/D", OPTION_SET, &opt_decompress},     {"-c1.1", OPTION_SET, &opt_to_v11},
    {"/c1.1", OPTION_SET, &opt_to_v11},      {"-C1.1", OPTION_SET, &opt_to_v11},
    {"/C1.1", OPTION_SET, &opt_to_v11},      {"-c2.0", OPTION_SET, &opt_to_v20},
    {"/c2.0", OPTION_SET, &opt_to_v20},      {"-C2.0", OPTION_SET, &opt_to_v20},
    {"/C2.0", OPTION_SET, &opt_to_v20},      {"-log", OPTION_STRING, &opt_log_file},
    {"/log", OPTION_STRING, &opt_log_file},  {"-LOG", OPTION_STRING, &opt_log_file},
    {"/LOG", OPTION_STRING, &opt_log_file},  {"-r", OPTION_SET, &opt_remove},
    {"/r", OPTION_SET, &opt_remove},         {"-R", OPTION_SET, &opt_remove},
    {"/R", OPTION_SET, &opt_remove},         {nullptr, OPTION_SET, nullptr},
};

namespace {

// The vector being built. Kept here rather than on the stack so that its
// copies stay reachable when a later error ends the program: they are meant
// to live until the end anyway, and a leak checker should not call them lost.
char** new_vector = nullptr;

const OptionSpec* find_option(const OptionSpec* table, const char* text) {
  if (table == nullptr) return nullptr;
  for (const OptionSpec* row = table; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, text) == 0) return row;
  }
  return nullptr;
}

bool takes_value(std::int32_t type) { return type == OPTION_STRING || type == OPTION_INT || type == OPTION_LONG; }

char* copy_text(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(alloc_hook(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Checks every value-taking option for its value before anything is set, and
// counts the file names.
int count_file_names(int argc, char** argv, const OptionSpec* table) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const OptionSpec* row = find_option(table, argv[i]);
    if (row == nullptr) {
      ++files;
    } else if (takes_value(row->type)) {
      if (i + 1 >= argc) {
        std::printf("argument required for %s option\n", row->name);
        end_program();
      }
      ++i;
    }
  }
  return files;
}

void store_text(const OptionSpec* row, const char* value) {
  char* copy = copy_text(value);
  if (copy == nullptr) {
    std::printf("out of memory while copying %s option", row->name);
    end_program();
  }
  char** target = static_cast<char**>(row->target);
  release_hook(*target);  // an earlier value of the same option is replaced
  *target = copy;
}

void store_integer(const OptionSpec* row, const char* value) {
  std::int32_t number = 0;
  if (!parse_integer(value, &number)) {
    std::printf("invalid integer for %s option\n", row->name);
    end_program();
  }
  *static_cast<std::int32_t*>(row->target) = number;
}

// Carries out one option; gives the number of arguments it consumed after
// its own.
int apply_option(const OptionSpec* row, const char* next) {
  switch (row->type) {
    case OPTION_SET:
      *static_cast<std::int32_t*>(row->target) = 1;
      return 0;
    case OPTION_CLEAR:
      *static_cast<std::int32_t*>(row->target) = 0;
      return 0;
    case OPTION_STRING:
      store_text(row, next);
      return 1;
    case OPTION_INT:
    case OPTION_LONG:
      store_integer(row, next);
      return 1;
    default:
      std::printf("error: unknown option type %d\n", static_cast<int>(row->type));
      end_program();
  }
}

}  // namespace

void parse_options(int* argc, char*** argv, const OptionSpec* table) {
  if (*argc <= 0) {
    *argc = 0;
    *argv = nullptr;
    return;
  }
  const int count = *argc;
  char** args = *argv;
  const int files = count_file_names(count, args, table);

  new_vector = static_cast<char**>(alloc_hook(sizeof(char*) * static_cast<std::size_t>(1 + files)));
  if (new_vector == nullptr || (new_vector[0] = copy_text(args[0])) == nullptr) {
    std::fputs("out of memory while processing command line\n", stdout);
    end_program();
  }
  int kept = 1;
  for (int i = 1; i < count; ++i) {
    const OptionSpec* row = find_option(table, args[i]);
    if (row != nullptr) {
      i += apply_option(row, i + 1 < count ? args[i + 1] : nullptr);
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
}

std::int32_t parse_integer(const char* text, std::int32_t* value) {
  *value = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') ++text;
  if (*text == '\0') return 0;
  std::int32_t number = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return 0;
    const std::int32_t digit = *text - '0';
    if (number > (INT32_MAX - digit) / 10) return 0;  // would pass 2147483647
    number = number * 10 + digit;
  }
  *value = negative ? -number : number;
  return 1;
}

std::int32_t run_modes_conflict() { return opt_v11 + opt_decompress + opt_to_v11 + opt_to_v20 > 1 ? 1 : 0; }

RunMode run_mode() {
  if (opt_v11) return compress_to(*version_named("1.1"));
  if (opt_decompress) return MODE_DECOMPRESS;
  if (opt_to_v11) return convert_to(*version_named("1.1"));
  if (opt_to_v20) return convert_to(*version_named("2.0"));
  return compress_to(default_version());
}

void end_program() {
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace quendril

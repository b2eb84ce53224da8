// Running the built program in a test's temporary directory, and the pieces
// of its console text that the command-line tests compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support/image_line.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

inline ProgramResult run_quendril(const TempDir& dir, const std::vector<std::string>& args,
                                  const std::string& input = "") {
  return run_program(QUENDRIL_BINARY, args, dir.root(), input);
}

// The console text after the three banner lines and the mode line: the
// per-file lines.
inline std::string file_lines(const std::string& output) {
  std::size_t at = 0;
  for (int line = 0; line < 4; ++line) {
    at = output.find('\n', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  return output.substr(at);
}

// The savings figure as the program computes it from the two positions.
inline int savings_percent(std::int64_t in_bytes, std::int64_t out_bytes) {
  return static_cast<int>((in_bytes - out_bytes) * 100 / in_bytes);
}

inline std::string completed_line(int images, std::int64_t in_bytes, std::int64_t out_bytes) {
  return "\tcompleted, " + std::to_string(images) + " image" + (images == 1 ? "" : "s") + " (" +
         std::to_string(savings_percent(in_bytes, out_bytes)) + "% savings)\n";
}

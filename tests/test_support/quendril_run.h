// Running the built program in a test's temporary directory, and the pieces
// of its console text that the command-line tests compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// The console line of one image that is moved completely: the blanks that the
// first progress text takes back, then one progress text per fourth row and
// the last.
inline std::string image_line(int number, int width, int height, int bits) {
  std::string line = "\tprocessing image " + std::to_string(number) + ", " + std::to_string(width) + "x" +
                     std::to_string(height) + ", " + std::to_string(bits) + " bpp:      ";
  for (int row = 0; row < height; ++row) {
    if (row % 4 != 0 && row != height - 1) continue;
    const int percent = static_cast<int>(static_cast<std::int64_t>(row + 1) * width * 100 /
                                         (static_cast<std::int64_t>(width) * height));
    line += "\b\b\b\b\b";
    line += percent == 100 ? '1' : ' ';
    line += static_cast<char>('0' + (percent / 10) % 10);
    line += static_cast<char>('0' + percent % 10);
    line += "% ";
  }
  return line + "\n";
}

// The savings figure as the program computes it from the two positions.
inline int savings_percent(std::int64_t in_bytes, std::int64_t out_bytes) {
  return static_cast<int>((in_bytes - out_bytes) * 100 / in_bytes);
}

inline std::string completed_line(int images, std::int64_t in_bytes, std::int64_t out_bytes) {
  return "\tcompleted, " + std::to_string(images) + " image" + (images == 1 ? "" : "s") + " (" +
         std::to_string(savings_percent(in_bytes, out_bytes)) + "% savings)\n";
}

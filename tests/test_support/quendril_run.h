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

// The two faces of one file's conversion, for the file-safety tests that
// run their cases through both: the program, and the library's file call
// through the test driver (tests/test_support/path_driver.cpp), which takes
// the program's options for one file (-1.1, -D, -C1.1, -C2.0, -R; no -LOG)
// and prints that file's console lines alone. A test built without the
// driver has the program alone.
struct Face {
  const char* label;
  const char* binary;
  bool program;  // prints the banner and the mode line first, and keeps a -LOG
};

inline const Face PROGRAM_FACE{"program", QUENDRIL_BINARY, true};

inline std::vector<Face> both_faces() {
#ifdef QUENDRIL_PATH_DRIVER
  return {PROGRAM_FACE, Face{"library", QUENDRIL_PATH_DRIVER, false}};
#else
  return {PROGRAM_FACE};
#endif
}

// The per-file lines of what a face printed.
inline std::string face_file_lines(const Face& face, const std::string& output) {
  return face.program ? file_lines(output) : output;
}

// The savings figure as the program computes it from the two positions.
inline int savings_percent(std::int64_t in_bytes, std::int64_t out_bytes) {
  return static_cast<int>((in_bytes - out_bytes) * 100 / in_bytes);
}

inline std::string completed_line(int images, std::int64_t in_bytes, std::int64_t out_bytes) {
  return "\tcompleted, " + std::to_string(images) + " image" + (images == 1 ? "" : "s") + " (" +
         std::to_string(savings_percent(in_bytes, out_bytes)) + "% savings)\n";
}

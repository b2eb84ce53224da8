// Death-test helpers for the command line: the program's fatal paths print on
// standard output, which gtest does not capture, so the child sends it to a
// file that the parent reads back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

// Runs `body` in a death-test child, expects it to end the program with exit
// status 1 (returning normally counts as a failure), and gives everything it
// wrote to standard output.
template <typename Body>
std::string stdout_of_exit_1(Body body) {
  TempDir dir;
  const std::string path = dir.path("stdout");
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
        body();
        std::fflush(stdout);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  const std::vector<std::uint8_t> bytes = dir.read_file("stdout");
  return std::string(bytes.begin(), bytes.end());
}

// A mutable argument vector, as the program entry receives it.
class ArgumentVector {
 public:
  explicit ArgumentVector(const std::vector<std::string>& args) : texts_(args) {
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

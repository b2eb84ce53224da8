// Runs of the built program over the files of a directory with a chosen
// number of workers, and what such a run leaves, for the tests that hold a
// run on several workers against one file after the other.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "test_support/quendril_run.h"

namespace quendril {}
using namespace quendril;

inline std::vector<std::uint8_t> read_path_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything a run leaves: each file of the directory with its bytes, the
// console text and the exit status.
struct RunOutcome {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::string console;
  int status;
};

// `program` in `dir` with QUENDRIL_THREADS=`threads` (empty: unset).
inline ProgramResult run_with_threads(const TempDir& dir, const std::string& threads,
                                      const std::vector<std::string>& args, const char* program = QUENDRIL_BINARY) {
  std::vector<std::string> env_args{"-u", "QUENDRIL_THREADS"};
  if (!threads.empty()) env_args = {"QUENDRIL_THREADS=" + threads};
  env_args.push_back(program);
  env_args.insert(env_args.end(), args.begin(), args.end());
  return run_program("/usr/bin/env", env_args, dir.root());
}

inline RunOutcome outcome_of(const TempDir& dir, const ProgramResult& result) {
  RunOutcome outcome{{}, result.output, result.status};
  for (const auto& entry : std::filesystem::directory_iterator(dir.root())) {
    outcome.files[entry.path().filename().string()] = read_path_bytes(entry.path());
  }
  return outcome;
}

inline void expect_same(const RunOutcome& one_at_a_time, const RunOutcome& batch) {
  EXPECT_EQ(batch.status, one_at_a_time.status);
  EXPECT_EQ(batch.console, one_at_a_time.console);
  ASSERT_EQ(batch.files.size(), one_at_a_time.files.size());
  for (const auto& [name, bytes] : one_at_a_time.files) {
    const auto found = batch.files.find(name);
    ASSERT_NE(found, batch.files.end()) << name;
    EXPECT_TRUE(found->second == bytes) << name << " differs";
  }
}

inline std::vector<std::string> sorted_names(const TempDir& dir, const std::string& extension) {
  std::vector<std::string> names;
  for (const std::string& name : dir.list())
    if (std::filesystem::path(name).extension() == extension) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

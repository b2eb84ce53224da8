// Faults while a file is converted: an allocation failing at every point of
// a run, outputs that cannot be written (file-size limits at many sizes, with
// SIGXFSZ ignored, as on a full disk) or not created (no descriptor left, a
// directory in the way). Every fault must give the driver's message for it
// and leave the user's files as they were: the input unchanged under its own
// name, no output and no partial file, nothing removed by -R.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "test_support/file_bytes.h"
#include "test_support/gif_builder.h"
#include "test_support/quendril_run.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

ProgramResult run_faulty(const TempDir& dir, const std::string& allocation, long file_size, long open_files,
                         const Names& args) {
  Names all{allocation, std::to_string(file_size), std::to_string(open_files)};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(QUENDRIL_FAULTY, all, dir.root(), "");
}

// What the run ended with: the file's result text after its last tab, or,
// when no file was reached, the fatal start-up message (without the newline
// that some of them have).
std::string outcome_of(const std::string& output) {
  if (output.find("\nfile ") == std::string::npos && output.rfind("file ", 0) != 0) {
    std::string text = output;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t line = text.rfind('\n');
    return line == std::string::npos ? text : text.substr(line + 1);
  }
  const std::size_t tab = output.rfind('\t');
  return tab == std::string::npos ? output : output.substr(tab + 1);
}

bool completed(const std::string& outcome) { return outcome.rfind("completed", 0) == 0; }

// An incompressible GIF: its coded result comes out larger, so the driver
// replaces it by a verbatim copy (and reopens both files for that).
Bytes noisy_gif() {
  std::string noise;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>((seed >> 16) & 255);
  }
  return GifBuilder{}.header().screen(1, 1, 0).comment(noise).trailer().bytes;
}

// One way of running the program on one file.
struct Job {
  std::string label;
  Names options;       // mode options before the file name
  std::string input;   // the file given on the command line
  Bytes bytes;         // its content
  std::string output;  // the file a success makes
  bool conversion;     // a success moves the input to its ".bak" name
  Bytes expected;      // the output of a fault-free run
};

std::string backup_of(const Job& job) { return job.input.substr(0, job.input.rfind('.')) + ".bak"; }

Bytes clean_output(const Job& job) {
  TempDir dir;
  dir.write_file(job.input, job.bytes);
  Names args = job.options;
  args.push_back(job.input);
  const ProgramResult result = run_quendril(dir, args);
  EXPECT_EQ(result.status, 0) << job.label << "\n" << result.output;
  return dir.read_file(job.output);
}

std::vector<Job> make_jobs() {
  const Bytes rings = read_path(std::string(QUENDRIL_SOURCE_DIR) + "/samples/rings.gif");
  std::vector<Job> jobs{
      {"compress", {}, "rings.gif", rings, "rings.qnd", false, {}},
      {"compress 1.1", {"-1.1"}, "rings.gif", rings, "rings.qnd", false, {}},
      {"stored copy", {}, "noise.gif", noisy_gif(), "noise.qnd", false, {}},
  };
  for (Job& job : jobs) job.expected = clean_output(job);
  const Bytes v20 = jobs[0].expected;
  const Bytes v11 = jobs[1].expected;
  std::vector<Job> decoding{
      {"decompress", {"-D"}, "rings.qnd", v20, "rings.gif", false, {}},
      {"decompress 1.1", {"-D"}, "rings.qnd", v11, "rings.gif", false, {}},
      {"copy stored", {"-D"}, "noise.qnd", jobs[2].expected, "noise.gif", false, {}},
      {"convert to 1.1", {"-C1.1"}, "rings.qnd", v20, "rings.qnd", true, {}},
      {"convert to 2.0", {"-C2.0"}, "rings.qnd", v11, "rings.qnd", true, {}},
  };
  for (Job& job : decoding) {
    job.expected = clean_output(job);
    jobs.push_back(job);
  }
  return jobs;
}

const std::vector<Job>& jobs() {
  static const std::vector<Job> all = make_jobs();
  return all;
}

const Job& job_named(const std::string& label) {
  for (const Job& job : jobs()) {
    if (job.label == label) return job;
  }
  std::abort();
}

// Runs a job under one fault and checks the files it leaves. Gives the
// outcome text.
std::string run_job(const Job& job, bool remove, const std::string& allocation, long file_size,
                    long open_files) {
  TempDir dir;
  dir.write_file(job.input, job.bytes);
  Names args = job.options;
  if (remove) args.push_back("-R");
  args.push_back(job.input);
  const ProgramResult result = run_faulty(dir, allocation, file_size, open_files, args);
  const std::string outcome = outcome_of(result.output);
  SCOPED_TRACE(job.label + (remove ? " -R" : "") + ", allocation " + allocation + ", size limit " +
               std::to_string(file_size) + ", open limit " + std::to_string(open_files) + ": " + outcome);
  EXPECT_TRUE(result.status == 0 || result.status == 1) << "exit status " << result.status;
  EXPECT_EQ(result.status, completed(outcome) ? 0 : 1);

  const std::string kept = job.conversion ? backup_of(job) : job.input;
  if (completed(outcome)) {
    EXPECT_EQ(dir.read_file(job.output), job.expected);
    if (remove) {
      EXPECT_EQ(dir.list(), Names{job.output});
    } else {
      EXPECT_EQ(read_path(dir.path(kept)), job.bytes);
      Names names{kept, job.output};
      std::sort(names.begin(), names.end());
      EXPECT_EQ(dir.list(), names);
    }
    return outcome;
  }
  // A failure: the file is kept under its own name; -R has removed nothing.
  EXPECT_EQ(read_path(dir.path(job.input)), job.bytes);
  EXPECT_EQ(dir.list(), Names{job.input}) << "a partial output or a stray file was left";
  return outcome;
}

// Messages an allocation failure can give: the fatal start-up ones and the
// driver's.
const std::set<std::string>& allocation_messages() {
  static const std::set<std::string> messages{
      "out of memory while processing command line",  "out of memory while copying file names",
      "out of memory while parsing command line arguments", "unable to allocate enough memory to start up",
      "out of memory while copying filename\n",       "unable to open file\n",
      "unable to reset output file\n",                "unable to verify the new file; old file kept\n",
  };
  return messages;
}

class FaultTest : public ::testing::Test {};

std::int64_t allocations_of(const Job& job, bool remove = false) {
  TempDir dir;
  dir.write_file(job.input, job.bytes);
  Names args = job.options;
  if (remove) args.push_back("-R");
  args.push_back(job.input);
  const ProgramResult result = run_faulty(dir, "count", 0, 0, args);
  const std::string marker = "\nallocations: ";
  const std::size_t at = result.output.rfind(marker);
  if (at == std::string::npos) return -1;
  return std::stoll(result.output.substr(at + marker.size()));
}

TEST_F(FaultTest, EveryAllocationFailureGivesItsMessageAndKeepsTheFile) {
  for (const Job& job : jobs()) {
    SCOPED_TRACE(job.label);
    std::set<std::string> seen;
    for (bool remove : {false, true}) {
      const std::int64_t count = allocations_of(job, remove);
      ASSERT_GT(count, 5);
      for (std::int64_t n = 1; n <= count + 1; ++n) {
        const std::string outcome = run_job(job, remove, std::to_string(n), 0, 0);
        seen.insert(outcome);
        if (n <= count) {
          EXPECT_TRUE(allocation_messages().count(outcome) == 1 ||
                      outcome.rfind("unable to open output file " + job.output + "\n", 0) == 0)
              << "allocation " << n << ": " << outcome;
        } else {
          EXPECT_TRUE(completed(outcome)) << outcome;
        }
      }
    }
    // The sweep reached the start-up, the names and both streams.
    for (const char* expected : {"unable to allocate enough memory to start up", "unable to open file\n",
                                 "out of memory while copying filename\n"}) {
      EXPECT_EQ(seen.count(expected), 1u) << expected;
    }
    EXPECT_EQ(seen.count("unable to open output file " + job.output + "\n"), 1u);
    // -R reads the new file back before it removes the old one.
    EXPECT_EQ(seen.count("unable to verify the new file; old file kept\n"), 1u);
    if (job.label == "stored copy") {
      EXPECT_EQ(seen.count("unable to reset output file\n"), 1u);
    }
  }
}

// An existing output (or backup) is found without taking memory: a failed
// allocation must not make it look absent and get it overwritten.
TEST_F(FaultTest, ExistingFilesAreProtectedWhateverAllocationFails) {
  const Bytes precious{'k', 'e', 'e', 'p'};
  for (const Job& job : {job_named("compress"), job_named("convert to 1.1")}) {
    SCOPED_TRACE(job.label);
    const std::string guarded = job.conversion ? backup_of(job) : job.output;
    const std::int64_t count = allocations_of(job);
    for (std::int64_t n = 1; n <= count; ++n) {
      TempDir dir;
      dir.write_file(job.input, job.bytes);
      dir.write_file(guarded, precious);
      Names args = job.options;
      args.push_back(job.input);
      const ProgramResult result = run_faulty(dir, std::to_string(n), 0, 0, args);
      EXPECT_EQ(dir.read_file(guarded), precious) << "allocation " << n << ": " << result.output;
      EXPECT_EQ(dir.read_file(job.input), job.bytes) << "allocation " << n;
      EXPECT_EQ(result.status, 1);
    }
  }
}

// Messages of an output that stops taking bytes, wherever that happens.
const std::set<std::string>& write_messages() {
  static const std::set<std::string> messages{
      "unable to write header\n",           "unable to write output file\n",
      "unable to write screen descriptor\n", "unable to write global color map\n",
      "unable to write file\n",             "unable to write image descriptor\n",
      "unable to write image data bits\n",  "unable to write image pixels\n",
      "unable to write extension block\n",  "error detected at end of file\n",
      "unable to rewrite output file\n",
  };
  return messages;
}

TEST_F(FaultTest, AFullDiskAtAnySizeFailsTheFileAndRemovesThePartialOutput) {
  for (const Job& job : jobs()) {
    SCOPED_TRACE(job.label);
    const auto size = static_cast<long>(job.expected.size());
    std::set<std::string> seen;
    for (long limit : {1L, 6L, 7L, 100L, 4096L, 16383L, 16384L, 16385L, 20000L, size / 2, size - 1, size}) {
      if (limit > size) continue;
      for (bool remove : {false, true}) {
        const std::string outcome = run_job(job, remove, "0", limit, 0);
        seen.insert(outcome);
        if (limit == size) {
          EXPECT_TRUE(completed(outcome)) << "limit " << limit << ": " << outcome;
        } else if (job.label != "stored copy") {
          // (A stored copy may fit a limit its first, coded, result did not.)
          EXPECT_EQ(write_messages().count(outcome), 1u) << "limit " << limit << ": " << outcome;
        }
      }
    }
    // Outputs beyond one stream buffer (16384 bytes) fail both in the middle
    // of the walk and at the last flush, with different messages.
    if (size > 16384) {
      EXPECT_GE(seen.size(), 3u);
    }
  }
}

// A real full file system: a small tmpfs in a mount namespace of the run's
// own, which vanishes with it; what is left on it is copied out for the
// checks. Needs the right to mount (root in a container that allows it).
ProgramResult run_on_small_disk(const TempDir& dir, const std::string& size, const Job& job, const Names& args) {
  std::filesystem::create_directory(dir.path("disk"));
  std::filesystem::create_directory(dir.path("after"));
  dir.write_file(job.input, job.bytes);
  Names all{"-m", "sh", "-c",
            "mount -t tmpfs -o size=$1 tmpfs disk || exit 99; cp \"$2\" disk/ && cd disk || exit 98; shift 2; "
            "\"$@\"; s=$?; cp -a . ../after/; exit $s",
            "sh", size, job.input, QUENDRIL_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/unshare", all, dir.root(), "");
}

TEST_F(FaultTest, AFullFileSystemFailsTheFileAndKeepsTheInput) {
  {
    TempDir probe;
    const ProgramResult result = run_on_small_disk(probe, "64k", job_named("compress"), {"-H"});
    // No output at all: unshare itself failed (status 1), as in a chroot, where
    // the root is no mount point and cannot be made private.
    if (result.status == 99 || result.status < 0 || result.status >= 127 || result.output.empty()) {
      GTEST_SKIP() << "cannot mount a small file system here (status " << result.status << ")";
    }
  }
  // Room for the input and a part of the output only.
  for (const Job& job : {job_named("compress"), job_named("decompress"), job_named("convert to 1.1")}) {
    SCOPED_TRACE(job.label);
    TempDir dir;
    Names args = job.options;
    args.push_back("-R");
    args.push_back(job.input);
    const ProgramResult result = run_on_small_disk(dir, job.bytes.size() < 30000 ? "48k" : "60k", job, args);
    ASSERT_EQ(result.status, 1) << result.output;
    const std::string outcome = outcome_of(result.output);
    EXPECT_EQ(write_messages().count(outcome), 1u) << outcome;
    EXPECT_EQ(read_path(dir.path("after/" + job.input)), job.bytes);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("after"))) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, Names{job.input}) << "a partial output was left";
  }
}

TEST_F(FaultTest, AnOutputThatCannotBeOpenedLeavesEverythingAsItWas) {
  for (const Job& job : jobs()) {
    SCOPED_TRACE(job.label);
    // Standard input, output, error and the input file: the output's open is
    // the first to find no descriptor.
    for (bool remove : {false, true}) {
      EXPECT_EQ(run_job(job, remove, "0", 0, 4), "unable to open output file " + job.output + "\n");
    }
  }
}

TEST_F(FaultTest, ADirectoryInTheWayIsNeverReplaced) {
  for (const Job& job : {job_named("compress"), job_named("decompress"), job_named("convert to 1.1")}) {
    SCOPED_TRACE(job.label);
    TempDir dir;
    dir.write_file(job.input, job.bytes);
    const std::string blocked = job.conversion ? backup_of(job) : job.output;
    std::filesystem::create_directory(dir.path(blocked));
    Names args = job.options;
    args.push_back("-R");
    args.push_back(job.input);
    const ProgramResult result = run_quendril(dir, args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(outcome_of(result.output), std::string("will not overwrite existing ") +
                                             (job.conversion ? "backup" : "output") + " file " + blocked + "\n");
    EXPECT_EQ(dir.read_file(job.input), job.bytes);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path(blocked)));
    Names names{job.input, blocked};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.list(), names);
  }
}

}  // namespace

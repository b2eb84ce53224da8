// The library on many threads at once: every corpus file in every mode, the
// malformed files among them, converted a few times over by a dozen threads
// together, each with a context of its own that it reuses from call to call
// (or, for some, none, so that contexts are made and freed all the time),
// must give what one thread gave, byte for byte and message for message.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lib/lib_calls.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

constexpr int THREADS = 12;

// The build may bound the work: ThreadSanitizer runs the conversions about
// ten times slower, and there the test takes the files up to a size, fewer
// times over (tests/lib/CMakeLists.txt says which).
#ifdef QUENDRIL_THREAD_TEST_ROUNDS
constexpr int ROUNDS = QUENDRIL_THREAD_TEST_ROUNDS;
#else
constexpr int ROUNDS = 3;
#endif
#ifdef QUENDRIL_THREAD_TEST_LARGEST_FILE
constexpr std::uintmax_t LARGEST_FILE = QUENDRIL_THREAD_TEST_LARGEST_FILE;
#else
constexpr std::uintmax_t LARGEST_FILE = UINTMAX_MAX;
#endif

struct Job {
  std::string name;
  Mode mode;
  Bytes input;
  Outcome expected;  // from one thread
};

// Every valid file in all five modes (the restores and conversions from the
// one-thread results) and every malformed file compressed.
std::vector<Job> corpus_jobs() {
  std::vector<Job> jobs;
  quendril_ctx* ctx = quendril_create();
  auto add = [&](const std::string& name, Mode mode, const Bytes& input) {
    jobs.push_back({name, mode, input, library_run(ctx, mode, input)});
    return jobs.back().expected.output;
  };
  for (const auto& path : corpus_files("valid")) {
    if (std::filesystem::file_size(path) > LARGEST_FILE) continue;
    const std::string name = path.filename().string();
    const Bytes gif = read_bytes(path);
    const Bytes v20 = add(name, Mode::compress_20, gif);
    const Bytes v11 = add(name, Mode::compress_11, gif);
    add(name, Mode::decompress, v20);
    add(name, Mode::decompress, v11);
    add(name, Mode::convert_11, v20);
    add(name, Mode::convert_20, v11);
  }
  for (const auto& path : corpus_files("invalid")) add(path.filename().string(), Mode::compress_20, read_bytes(path));
  quendril_free(ctx);
  return jobs;
}


// The order in which the threads take the jobs: every job once per round,
// each round shuffled (a fixed seed), so that a file's modes, and the large
// files with the small ones, meet on different threads in every round.
std::vector<std::size_t> job_order(std::size_t jobs) {
  std::vector<std::size_t> order;
  Lcg rng{4242};
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<std::size_t> one(jobs);
    for (std::size_t i = 0; i < jobs; ++i) one[i] = i;
    for (std::size_t i = jobs - 1; i > 0; --i) std::swap(one[i], one[rng.below(static_cast<std::uint32_t>(i + 1))]);
    order.insert(order.end(), one.begin(), one.end());
  }
  return order;
}

TEST(LibraryThreads, ManyThreadsGiveTheOneThreadResults) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<Job> jobs = corpus_jobs();
  const std::vector<std::size_t> order = job_order(jobs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<int> mismatches{0};
  std::vector<int> done(THREADS, 0);
  std::vector<std::string> first_mismatch(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Every third thread gives no context: each of its calls makes one.
      const bool own_context = t % 3 != 2;
      quendril_ctx* ctx = own_context ? quendril_create() : nullptr;
      for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
        const Job& job = jobs[order[k]];
        const Outcome got = library_run(ctx, job.mode, job.input);
        const bool same = got.status == job.expected.status && got.output == job.expected.output &&
                          (!own_context || got.message == job.expected.message);
        if (!same && mismatches.fetch_add(1) == 0)
          first_mismatch[static_cast<std::size_t>(t)] =
              job.name + ", " + mode_name(job.mode) + ": " + quendril_status_name(got.status) + " " + got.message;
        ++done[static_cast<std::size_t>(t)];
      }
      quendril_free(ctx);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string report;
  for (const std::string& text : first_mismatch) report += text;
  EXPECT_EQ(mismatches.load(), 0) << report;
  int total = 0;
  for (int count : done) {
    // Every thread took part.
    EXPECT_GT(count, 0);
    total += count;
  }
  EXPECT_EQ(total, static_cast<int>(order.size()));
}

}  // namespace

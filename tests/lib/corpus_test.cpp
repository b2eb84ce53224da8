// Every GIF of the shared corpus through every call of the library, in one
// suite: the memory calls, on a dozen threads at once, give byte for byte
// and message for message what the built program writes in the same mode
// (the stored copy and the malformed files included), quendril_verify
// accepts every result against its original and refuses a result of another
// file, and the descriptor calls, on regular files and on pipes, give what
// the memory calls give.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lib/lib_calls.h"
#include "test_support/corpus_accepted.h"
#include "test_support/lcg.h"

namespace quendril {}
using namespace quendril;

namespace {

namespace fs = std::filesystem;

class LibraryCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_CORPUS(); }
  Context context;
};

quendril_status verify(quendril_ctx* ctx, const Bytes& original, const Bytes& result) {
  return quendril_verify(ctx, original.data(), original.size(), result.data(), result.size());
}

constexpr int THREADS = 12;

// The build may bound the work: ThreadSanitizer runs the conversions about
// ten times slower, and there the files above a size take part in the first
// round alone (tests/lib/CMakeLists.txt says which).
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

// `work(i)` for every i below `count`, on THREADS threads at once.
template <typename Work>
void on_threads(std::size_t count, Work work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// One conversion of the corpus, with what the built program gave for it.
struct Job {
  std::string name;
  Mode mode;
  Bytes input;
  Outcome program;
  bool large;  // above LARGEST_FILE: in the first round alone
  bool valid;  // one of the corpus's valid files
};

// The program's results: every valid file in all five modes (the restores
// and conversions from the program's own compressed files), every
// malformed one compressed to both versions.
std::vector<Job> program_jobs() {
  std::vector<Job> jobs;
  for (const char* group : {"valid", "invalid"}) {
    for (const fs::path& path : corpus_files(group)) {
      const bool large = fs::file_size(path) > LARGEST_FILE;
      const Bytes gif = read_bytes(path);
      const bool valid = std::string(group) == "valid";
      for (Mode mode : {Mode::compress_20, Mode::compress_11}) {
        jobs.push_back({path.filename().string(), mode, gif, {}, large, valid});
      }
    }
  }
  on_threads(jobs.size(), [&](int, std::size_t i) { jobs[i].program = program_run(jobs[i].mode, jobs[i].input); });
  const std::size_t compressions = jobs.size();
  std::vector<Job> derived;
  for (std::size_t i = 0; i < compressions; i += 2) {
    if (!jobs[i].valid) continue;
    const Job& v20 = jobs[i];
    const Job& v11 = jobs[i + 1];
    for (const auto& [mode, from] : {std::pair{Mode::decompress, &v20}, std::pair{Mode::decompress, &v11},
                                     std::pair{Mode::convert_11, &v20}, std::pair{Mode::convert_20, &v11}}) {
      derived.push_back({from->name, mode, from->program.output, {}, from->large, true});
    }
  }
  jobs.insert(jobs.end(), derived.begin(), derived.end());
  on_threads(jobs.size() - compressions, [&](int, std::size_t i) {
    Job& job = jobs[compressions + i];
    job.program = program_run(job.mode, job.input);
  });
  return jobs;
}

// The order in which the threads take the jobs: every job once per round
// (the large ones in the first round only), each round shuffled with a fixed
// seed, so that a file's modes, and the large files with the small ones,
// meet on different threads in every round.
std::vector<std::size_t> job_order(const std::vector<Job>& jobs) {
  std::vector<std::size_t> order;
  Lcg rng{4242};
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<std::size_t> one;
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (round == 0 || !jobs[i].large) one.push_back(i);
    for (std::size_t i = one.size() - 1; i > 0; --i) std::swap(one[i], one[rng.below(static_cast<std::uint32_t>(i + 1))]);
    order.insert(order.end(), one.begin(), one.end());
  }
  return order;
}

// The library agrees with the program on one job: the same bytes on
// success; on failure the status that goes with the program's text, no
// output, and (with a context to ask) the same text.
bool same_as_program(const Job& job, const Outcome& got, bool with_context) {
  if (job.program.status == QUENDRIL_OK) {
    return got.status == QUENDRIL_OK && got.output == job.program.output && (!with_context || got.message.empty());
  }
  return got.status == status_of_message(job.program.message) && got.output.empty() &&
         (!with_context || got.message == job.program.message);
}

// What one valid GIF gives in every mode.
struct Results {
  Bytes gif, v20, v11, restored_v20, restored_v11, v20_to_v11, v11_to_v20;
};

// The library's results for one GIF in every mode, each the program's.
Results agree_in_every_mode(quendril_ctx* ctx, const Bytes& gif) {
  Results r;
  r.gif = gif;
  r.v20 = expect_same_as_program(Mode::compress_20, gif, ctx).output;
  r.v11 = expect_same_as_program(Mode::compress_11, gif, ctx).output;
  r.restored_v20 = expect_same_as_program(Mode::decompress, r.v20, ctx).output;
  r.restored_v11 = expect_same_as_program(Mode::decompress, r.v11, ctx).output;
  r.v20_to_v11 = expect_same_as_program(Mode::convert_11, r.v20, ctx).output;
  r.v11_to_v20 = expect_same_as_program(Mode::convert_20, r.v11, ctx).output;
  return r;
}

// The checks of one valid file's results: kinds, the stored copy through
// every mode, verify of each result against its input and against another
// file's, the compression bound.
void expect_results_verify(quendril_ctx* ctx, const Results& r, const Results& other) {
  if (r.v20 == r.gif) {
    // A stored copy stays one through every mode.
    EXPECT_EQ(r.v11, r.gif);
    EXPECT_EQ(r.v20_to_v11, r.gif);
    EXPECT_EQ(r.restored_v20, r.gif);
  } else {
    EXPECT_EQ(quendril_identify(r.v20.data(), r.v20.size()), QUENDRIL_KIND_QND_20);
    EXPECT_EQ(quendril_identify(r.v11.data(), r.v11.size()), QUENDRIL_KIND_QND_11);
  }
  // Each result against the input it was made from.
  EXPECT_EQ(verify(ctx, r.gif, r.v20), QUENDRIL_OK);
  EXPECT_EQ(verify(ctx, r.gif, r.v11), QUENDRIL_OK);
  EXPECT_EQ(verify(ctx, r.v20, r.restored_v20), QUENDRIL_OK);
  EXPECT_EQ(verify(ctx, r.v11, r.restored_v11), QUENDRIL_OK);
  EXPECT_EQ(verify(ctx, r.v20, r.v20_to_v11), QUENDRIL_OK);
  EXPECT_EQ(verify(ctx, r.v11, r.v11_to_v20), QUENDRIL_OK);
  // A storage service's own check: the GIF against the GIF restored from its
  // QND, whose LZW data are written afresh, in either order.
  EXPECT_EQ(verify(ctx, r.gif, r.restored_v20), QUENDRIL_OK);
  EXPECT_EQ(verify(ctx, r.restored_v11, r.gif), QUENDRIL_OK);
  EXPECT_STREQ(quendril_message(ctx), "");
  // The bound holds every compression, and a buffer of it takes the result.
  const std::size_t bound = quendril_compress_bound(r.gif.size());
  EXPECT_LE(r.v20.size(), bound);
  EXPECT_LE(r.v11.size(), bound);
  Bytes into(bound);
  std::size_t made = 0;
  EXPECT_EQ(quendril_compress_into(ctx, r.gif.data(), r.gif.size(), QUENDRIL_FORMAT_20, into.data(), bound, &made),
            QUENDRIL_OK);
  into.resize(made);
  EXPECT_EQ(into, r.v20);
  // A result checked against another file's original is refused, whichever
  // kinds the two are.
  EXPECT_EQ(verify(ctx, r.gif, other.v20), QUENDRIL_CHECK_FAILED);
  EXPECT_EQ(verify(ctx, r.v11, other.restored_v20), QUENDRIL_CHECK_FAILED);
  EXPECT_EQ(verify(ctx, r.restored_v20, other.restored_v20), QUENDRIL_CHECK_FAILED);
  EXPECT_STREQ(quendril_message(ctx), "unable to verify the new file");
}

// Every corpus file in every mode through the library on a dozen threads at
// once, a few times over, each thread with a context of its own that it
// reuses from call to call (or, for every third, none, so that contexts are
// made and freed all the time): every call gives what the built program
// gives, byte for byte and message for message; then each valid file's
// results verify.
TEST_F(LibraryCorpusTest, EveryModeOnManyThreadsGivesTheProgramsResultsAndVerifies) {
  const std::vector<Job> jobs = program_jobs();
  const std::vector<std::size_t> order = job_order(jobs);
  std::atomic<int> mismatches{0};
  std::vector<int> done(THREADS, 0);
  std::vector<std::string> first_mismatch(THREADS);
  std::vector<quendril_ctx*> contexts(THREADS);
  for (int t = 0; t < THREADS; ++t) contexts[static_cast<std::size_t>(t)] = t % 3 != 2 ? quendril_create() : nullptr;
  on_threads(order.size(), [&](int t, std::size_t k) {
    const Job& job = jobs[order[k]];
    quendril_ctx* ctx = contexts[static_cast<std::size_t>(t)];
    const Outcome got = library_run(ctx, job.mode, job.input);
    if (!same_as_program(job, got, ctx != nullptr) && mismatches.fetch_add(1) == 0)
      first_mismatch[static_cast<std::size_t>(t)] = job.name + ", " + mode_name(job.mode) + ": " +
                                                    quendril_status_name(got.status) + " " + got.message +
                                                    " (the program: " + job.program.message + ")";
    ++done[static_cast<std::size_t>(t)];
  });
  std::string report;
  for (const std::string& text : first_mismatch) report += text;
  EXPECT_EQ(mismatches.load(), 0) << report;
  int total = 0;
  for (int count : done) {
    EXPECT_GT(count, 0) << "every thread takes part";
    total += count;
  }
  EXPECT_EQ(total, static_cast<int>(order.size()));

  // The malformed files: only those that the program holds although the
  // manifest lists them as refused give bytes.
  const auto accepted = corpus_accepted_files();
  std::vector<Results> valid;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    if (job.mode != Mode::compress_20) continue;
    if (!job.valid) {
      EXPECT_EQ(job.program.status == QUENDRIL_OK, accepted.count(job.name) != 0) << job.name;
      EXPECT_EQ(jobs[i + 1].program.status == QUENDRIL_OK, accepted.count(job.name) != 0) << job.name;
      continue;
    }
    ASSERT_EQ(job.program.status, QUENDRIL_OK) << job.name << ": " << job.program.message;
    valid.push_back({job.input, job.program.output, jobs[i + 1].program.output, {}, {}, {}, {}});
  }
  std::size_t at = 0;
  for (const Job& job : jobs) {
    if (job.mode == Mode::compress_20 || job.mode == Mode::compress_11) continue;
    // The derived jobs follow the order of the valid files, four each.
    Results& r = valid[at / 4];
    Bytes* slot[] = {&r.restored_v20, &r.restored_v11, &r.v20_to_v11, &r.v11_to_v20};
    *slot[at % 4] = job.program.output;
    ++at;
  }
  ASSERT_EQ(at, 4 * valid.size());
  on_threads(valid.size(), [&](int t, std::size_t i) {
    SCOPED_TRACE(i);
    quendril_ctx* ctx = contexts[static_cast<std::size_t>(t)];
    Context own;
    expect_results_verify(ctx != nullptr ? ctx : own.ctx, valid[i], valid[(i + 1) % valid.size()]);
  });
  for (quendril_ctx* ctx : contexts) quendril_free(ctx);
}

// The corpus holds a GIF that does not get smaller, so that the stored copy
// is compared with the program's in every mode too.
TEST_F(LibraryCorpusTest, HoldsAStoredCopy) {
  int stored = 0;
  for (const fs::path& path : corpus_files("valid")) {
    const Bytes gif = read_bytes(path);
    if (library_run(context.ctx, Mode::compress_20, gif).output == gif) ++stored;
  }
  EXPECT_GE(stored, 1);
}

// The descriptor calls. A regular input is read from its current offset and
// a regular output written at its own; a pipe is read and written by a
// second thread, as a caller that streams would.
enum class Channel { file, pipe };

quendril_status call_fd(quendril_ctx* ctx, Mode mode, int in, int out) {
  switch (mode) {
    case Mode::compress_20: return quendril_compress_fd(ctx, in, out, QUENDRIL_FORMAT_20);
    case Mode::compress_11: return quendril_compress_fd(ctx, in, out, QUENDRIL_FORMAT_11);
    case Mode::decompress: return quendril_decompress_fd(ctx, in, out);
    case Mode::convert_11: return quendril_convert_fd(ctx, in, out, QUENDRIL_FORMAT_11);
    case Mode::convert_20: return quendril_convert_fd(ctx, in, out, QUENDRIL_FORMAT_20);
  }
  return QUENDRIL_BAD_ARGUMENT;
}

Outcome fd_run_on_files(quendril_ctx* ctx, Mode mode, const Bytes& input) {
  TempDir dir;
  const Bytes skipped{'s', 'k', 'i', 'p'};
  Bytes in_file = skipped;
  in_file.insert(in_file.end(), input.begin(), input.end());
  dir.write_file("in", in_file);
  dir.write_file("out", Bytes{'k', 'e', 'p', 't'});
  const int in = ::open(dir.path("in").c_str(), O_RDONLY);
  const int out = ::open(dir.path("out").c_str(), O_WRONLY);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  EXPECT_EQ(::lseek(in, static_cast<off_t>(skipped.size()), SEEK_SET), 4);
  EXPECT_EQ(::lseek(out, 0, SEEK_END), 4);
  Outcome outcome;
  outcome.status = call_fd(ctx, mode, in, out);
  outcome.message = quendril_message(ctx);
  ::close(in);
  ::close(out);
  const Bytes written = dir.read_file("out");
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{'k', 'e', 'p', 't'}));
  outcome.output.assign(written.begin() + 4, written.end());
  return outcome;
}

Outcome fd_run_on_pipes(quendril_ctx* ctx, Mode mode, const Bytes& input) {
  int in_pipe[2];
  int out_pipe[2];
  EXPECT_EQ(::pipe(in_pipe), 0);
  EXPECT_EQ(::pipe(out_pipe), 0);
  // A writer the library stops reading from gets EPIPE, not the signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = ::write(in_pipe[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
  });
  Outcome outcome;
  std::thread reader([&] {
    unsigned char chunk[4096];
    for (ssize_t n; (n = ::read(out_pipe[0], chunk, sizeof chunk)) > 0;) outcome.output.insert(outcome.output.end(), chunk, chunk + n);
    ::close(out_pipe[0]);
  });
  outcome.status = call_fd(ctx, mode, in_pipe[0], out_pipe[1]);
  outcome.message = quendril_message(ctx);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  writer.join();
  reader.join();
  return outcome;
}

// A few files of different shapes: the smallest, a multi-image one, the one
// the program stores as a copy, and one larger than the streams' buffers.
std::vector<fs::path> descriptor_files() {
  std::vector<fs::path> chosen;
  for (const char* name : {"deb-gdk-pixbuf-tests-gif87a.gif", "pillow-test-colors.gif"})
    chosen.push_back(corpus_dir / "valid" / name);
  std::uintmax_t largest_multi = 0;
  fs::path multi, large;
  for (const fs::path& path : corpus_files("valid")) {
    const std::uintmax_t size = fs::file_size(path);
    if (large.empty() && size > 100000) large = path;
    const Bytes gif = read_bytes(path);
    // Several images: more than one image separator after the header.
    if (size < 100000 && size > largest_multi && std::count(gif.begin() + 13, gif.end(), ',') > 8) {
      largest_multi = size;
      multi = path;
    }
  }
  chosen.push_back(multi);
  chosen.push_back(large);
  return chosen;
}

TEST_F(LibraryCorpusTest, DescriptorCallsGiveTheMemoryResults) {
  for (const fs::path& path : descriptor_files()) {
    ASSERT_TRUE(fs::exists(path)) << path;
    SCOPED_TRACE(path.filename().string());
    const Bytes gif = read_bytes(path);
    const Bytes v20 = library_run(context.ctx, Mode::compress_20, gif).output;
    const Bytes v11 = library_run(context.ctx, Mode::compress_11, gif).output;
    const std::vector<std::pair<Mode, const Bytes*>> cases{{Mode::compress_20, &gif}, {Mode::compress_11, &gif},
                                                           {Mode::decompress, &v20},  {Mode::decompress, &v11},
                                                           {Mode::convert_11, &v20},  {Mode::convert_20, &v11}};
    for (const auto& [mode, input] : cases) {
      SCOPED_TRACE(mode_name(mode));
      const Outcome memory = library_run(context.ctx, mode, *input);
      ASSERT_EQ(memory.status, QUENDRIL_OK);
      for (Channel channel : {Channel::file, Channel::pipe}) {
        SCOPED_TRACE(channel == Channel::file ? "regular files" : "pipes");
        const Outcome fd = channel == Channel::file ? fd_run_on_files(context.ctx, mode, *input)
                                                    : fd_run_on_pipes(context.ctx, mode, *input);
        EXPECT_EQ(fd.status, QUENDRIL_OK) << fd.message;
        EXPECT_EQ(fd.message, "");
        EXPECT_TRUE(fd.output == memory.output) << fd.output.size() << " bytes against " << memory.output.size();
      }
    }
  }
}

// GIFs with another LZW code size than their bits, or an untidy end of
// their LZW data: the library gives the program's bytes in every mode, and
// verify accepts each result against its input.
TEST(LibraryRasterVariantsTest, GiveTheProgramsBytesAndVerify) {
  Context context;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(QUENDRIL_SOURCE_DIR) / "tests/data/raster_variants"))
    files.push_back(entry.path());
  if (corpus_present()) {
    for (const std::string& name : corpus_accepted_files()) files.push_back(corpus_dir / "invalid" / name);
  }
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Results r = agree_in_every_mode(context.ctx, read_bytes(path));
    ASSERT_NE(r.v20, r.gif);
    EXPECT_EQ(verify(context.ctx, r.gif, r.v20), QUENDRIL_OK);
    EXPECT_EQ(verify(context.ctx, r.gif, r.v11), QUENDRIL_OK);
  }
}

// A 16x16 image of 4 bits under code size 8, one 9-bit literal code per
// pixel with a clear code before every 200, and a comment that makes it
// compress well.
Bytes wide_code_size_gif(const Bytes& pixels) {
  Bytes codes_bytes;
  std::uint32_t bits = 0;
  int held = 0;
  auto put = [&](int code) {
    bits |= static_cast<std::uint32_t>(code) << held;
    for (held += 9; held >= 8; held -= 8, bits >>= 8) codes_bytes.push_back(static_cast<std::uint8_t>(bits));
  };
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % 200 == 0) put(256);
    put(pixels[i]);
  }
  put(257);
  if (held > 0) codes_bytes.push_back(static_cast<std::uint8_t>(bits));
  Bytes gif{'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0x83, 0, 0};
  for (int i = 0; i < 48; ++i) gif.push_back(static_cast<std::uint8_t>(i * 5));
  gif.insert(gif.end(), {'!', 0xFE});
  for (int block = 0; block < 8; ++block) {
    gif.push_back(250);
    gif.insert(gif.end(), 250, 'a');
  }
  gif.insert(gif.end(), {0, ',', 0, 0, 0, 0, 16, 0, 16, 0, 0, 8});
  for (std::size_t at = 0; at < codes_bytes.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, codes_bytes.size() - at);
    gif.push_back(static_cast<std::uint8_t>(n));
    gif.insert(gif.end(), codes_bytes.begin() + static_cast<std::ptrdiff_t>(at),
               codes_bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  gif.insert(gif.end(), {0, ';'});
  return gif;
}

TEST(LibraryRasterVariantsTest, VerifyTellsAPixelThatDiffers) {
  Context context;
  Bytes pixels(256);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 16);
  const Bytes gif = wide_code_size_gif(pixels);
  Bytes changed = pixels;
  changed[137] ^= 1;
  const Outcome same = expect_same_as_program(Mode::compress_20, gif, context.ctx);
  const Outcome other = expect_same_as_program(Mode::compress_20, wide_code_size_gif(changed), context.ctx);
  ASSERT_EQ(same.status, QUENDRIL_OK);
  ASSERT_EQ(other.status, QUENDRIL_OK);
  ASSERT_NE(same.output, gif);
  EXPECT_EQ(verify(context.ctx, gif, same.output), QUENDRIL_OK);
  EXPECT_EQ(verify(context.ctx, gif, other.output), QUENDRIL_CHECK_FAILED);
  // Two GIFs, both with LZW data of their own: one pixel apart they differ.
  EXPECT_EQ(verify(context.ctx, gif, wide_code_size_gif(changed)), QUENDRIL_CHECK_FAILED);
  EXPECT_EQ(verify(context.ctx, gif, library_run(context.ctx, Mode::decompress, same.output).output), QUENDRIL_OK);
  // A pixel beyond the image's 4 bits cannot be held.
  changed[137] = 16;
  const Outcome outside = expect_same_as_program(Mode::compress_20, wide_code_size_gif(changed), context.ctx);
  EXPECT_EQ(outside.status, QUENDRIL_DAMAGED);
  EXPECT_EQ(outside.message, "invalid number of data bits in image (8)");
}

}  // namespace

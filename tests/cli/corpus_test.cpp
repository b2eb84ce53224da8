// Every GIF of the shared corpus, valid and invalid, through every mode of
// the program, in one suite. A mode's run over the whole corpus one file
// after the other (QUENDRIL_THREADS=1) gives what the mode must give each
// file: a compressed file its version's header or a stored copy; a restored
// GIF every byte outside the LZW data and every pixel (as an independent
// decoder reads them), the same from either version; a conversion between
// the versions exactly the file that direct compression gives; a malformed
// file its message and nothing left behind. The same run on 3 workers, on
// the default workers and by the one-thread build of the program gives the
// very same files, console text, log and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test_support/batch_runs.h"
#include "test_support/corpus_accepted.h"
#include "test_support/gif_parts.h"
#include "test_support/giflib_frames.h"
#include "test_support/quendril_run.h"
#include "test_support/raster_twin.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const fs::path corpus_dir{QUENDRIL_CORPUS_DIR};

std::vector<fs::path> corpus_files(const char* group) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus_dir / group))
    if (entry.path().extension() == ".gif") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A corpus file's name in a run's directory: v-NAME for a valid file, i-NAME
// for an invalid one, behind `prefix`, with `extension` in place of .gif.
std::string run_name(const std::string& prefix, const fs::path& file, const char* extension) {
  const char group = file.parent_path().filename().string()[0];
  return prefix + group + "-" + file.stem().string() + extension;
}

// The files a mode starts from: the corpus GIFs (compress false), or the
// .qnd files that a compression with `options` made of them, as
// PREFIXv-NAME.qnd and so on.
struct Source {
  const char* prefix;
  bool compress;
  std::vector<std::string> options;
};

enum class Check { COMPRESSED, RESTORED, CONVERTED, NONE };

struct ModeCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<Source> sources;
  const char* input_extension;
  Check check;
  std::vector<std::string> direct;  // CONVERTED: the compression whose files a conversion gives
};

const ModeCase kModes[] = {
    {"Compress20", {}, {{"", false, {}}}, ".gif", Check::COMPRESSED, {}},
    {"Compress11", {"-1.1"}, {{"", false, {}}}, ".gif", Check::COMPRESSED, {}},
    {"CompressRemoving", {"-R"}, {{"", false, {}}}, ".gif", Check::COMPRESSED, {}},
    {"Decompress", {"-D"}, {{"", true, {}}, {"o", true, {"-1.1"}}}, ".qnd", Check::RESTORED, {}},
    {"ConvertTo11", {"-C1.1"}, {{"", true, {}}}, ".qnd", Check::CONVERTED, {"-1.1"}},
    {"ConvertTo20", {"-C2.0"}, {{"", true, {"-1.1"}}}, ".qnd", Check::CONVERTED, {}},
    {"DecompressRemoving", {"-D", "-R"}, {{"", true, {}}}, ".qnd", Check::NONE, {}},
};

// Puts the corpus into `dir` as `source` says.
void add_source(const TempDir& dir, const Source& source) {
  TempDir made;
  for (const char* group : {"valid", "invalid"}) {
    for (const fs::path& file : corpus_files(group)) made.write_file(run_name(source.prefix, file, ".gif"), read_path_bytes(file));
  }
  if (source.compress) {
    std::vector<std::string> args = source.options;
    args.push_back("-R");
    for (const std::string& name : sorted_names(made, ".gif")) args.push_back(name);
    run_with_threads(made, "1", args);
  }
  for (const std::string& name : made.list()) {
    if (!source.compress || fs::path(name).extension() == ".qnd") dir.write_file(name, made.read_file(name));
  }
}

// The files a mode starts from, made once for all its runs.
std::map<std::string, Bytes> start_files(const ModeCase& mode) {
  TempDir dir;
  for (const Source& source : mode.sources) add_source(dir, source);
  std::map<std::string, Bytes> files;
  for (const std::string& name : dir.list()) files[name] = dir.read_file(name);
  return files;
}

RunOutcome run_mode(const ModeCase& mode, const std::map<std::string, Bytes>& start, const std::string& threads,
                    const char* program = QUENDRIL_BINARY) {
  TempDir dir;
  for (const auto& [name, bytes] : start) dir.write_file(name, bytes);
  std::vector<std::string> args = mode.options;
  args.insert(args.end(), {"-LOG", "run.log"});
  for (const std::string& name : sorted_names(dir, mode.input_extension)) args.push_back(name);
  return outcome_of(dir, run_with_threads(dir, threads, args, program));
}

// The message each malformed file must be refused with, from the manifest's
// notes ("refuses with \"...\"").
std::map<std::string, std::string> expected_refusals() {
  std::map<std::string, std::string> messages;
  std::ifstream manifest(corpus_dir / "MANIFEST.tsv");
  std::string line;
  const std::string marker = "refuses with \"";
  while (std::getline(manifest, line)) {
    if (line.rfind("invalid/", 0) != 0) continue;
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t start = at + marker.size();
    messages[line.substr(8, line.find('\t') - 8)] = line.substr(start, line.find('"', start) - start);
  }
  return messages;
}

// The console lines of one file of a run: from its name line up to the next.
std::string lines_of_file(const std::string& console, const std::string& name) {
  const std::size_t at = console.find("file " + name + ":\n");
  if (at == std::string::npos) return "";
  const std::size_t next = console.find("\nfile ", at);
  return console.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
}

const Bytes& file_of(const RunOutcome& run, const std::string& name) {
  static const Bytes none;
  const auto found = run.files.find(name);
  EXPECT_NE(found, run.files.end()) << name << " is missing";
  return found != run.files.end() ? found->second : none;
}

Bytes header_of(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.begin() + std::min<std::size_t>(6, bytes.size())); }

// Each valid GIF gives its version's header, or a stored copy of itself;
// each malformed one is refused with its message and leaves nothing.
void expect_compressed(const ModeCase& mode, const RunOutcome& run) {
  const std::uint8_t version = mode.options == std::vector<std::string>{"-1.1"} ? 0x11 : 0x20;
  std::int64_t gif_total = 0, qnd_total = 0;
  for (const fs::path& file : corpus_files("valid")) {
    SCOPED_TRACE(file.filename().string());
    const Bytes gif = read_path_bytes(file);
    const Bytes& qnd = file_of(run, run_name("", file, ".qnd"));
    ASSERT_GE(qnd.size(), 6u);
    gif_total += static_cast<std::int64_t>(gif.size());
    qnd_total += static_cast<std::int64_t>(qnd.size());
    if (qnd[0] == 'G') {
      EXPECT_EQ(qnd, gif) << "a stored copy";
    } else {
      EXPECT_EQ(header_of(qnd), (Bytes{'Q', 'N', version, gif[3], gif[4], gif[5]}));
    }
  }
  std::printf("corpus: %lld GIF bytes; %s %lld bytes (%.2f%% saved)\n", static_cast<long long>(gif_total), mode.name,
              static_cast<long long>(qnd_total),
              100.0 * static_cast<double>(gif_total - qnd_total) / static_cast<double>(gif_total));

  const auto messages = expected_refusals();
  const auto accepted = corpus_accepted_files();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(run.status, 1);
  for (const fs::path& file : corpus_files("invalid")) {
    const std::string name = file.filename().string();
    if (accepted.count(name) != 0) continue;
    SCOPED_TRACE(name);
    ASSERT_EQ(messages.count(name), 1u);
    const std::string lines = lines_of_file(run.console, run_name("", file, ".gif"));
    const std::string expected = "\t" + messages.at(name) + "\n";
    ASSERT_GE(lines.size(), expected.size()) << lines;
    EXPECT_EQ(lines.substr(lines.size() - expected.size()), expected);
    EXPECT_EQ(run.files.count(run_name("", file, ".qnd")), 0u) << "a refused file left an output";
    EXPECT_EQ(file_of(run, run_name("", file, ".gif")), read_path_bytes(file));
  }
}

// Each restored GIF (from version 2.0, and the same from version 1.1) keeps
// every byte outside its LZW data and every pixel, or is the stored copy.
void expect_restored(const RunOutcome& run) {
  for (const fs::path& file : corpus_files("valid")) {
    SCOPED_TRACE(file.filename().string());
    const Bytes gif = read_path_bytes(file);
    const Bytes& restored = file_of(run, run_name("", file, ".gif"));
    EXPECT_EQ(file_of(run, run_name("o", file, ".gif")), restored) << "version 1.1 restores otherwise";
    if (file_of(run, run_name("", file, ".qnd"))[0] == 'G') {
      EXPECT_EQ(restored, gif) << "a stored copy";
      continue;
    }
    EXPECT_EQ(Bytes(restored.begin(), restored.begin() + std::min<std::size_t>(3, restored.size())),
              (Bytes{'G', 'I', 'F'}));
    const GifParts original_parts = split_gif(gif);
    const GifParts restored_parts = split_gif(restored);
    ASSERT_TRUE(original_parts.complete);
    EXPECT_TRUE(restored_parts.complete);
    EXPECT_EQ(restored_parts.structure, original_parts.structure);
    EXPECT_EQ(restored_parts.images, original_parts.images);

    TempDir check;
    check.write_file("original.gif", gif);
    check.write_file("restored.gif", restored);
    const GiflibFrames original_frames = giflib_frames(check.path("original.gif"));
    const GiflibFrames restored_frames = giflib_frames(check.path("restored.gif"));
    ASSERT_TRUE(original_frames.ok);
    ASSERT_TRUE(restored_frames.ok);
    EXPECT_EQ(restored_frames.pixels, original_frames.pixels);
  }
}

// Each converted file is the very file that compressing its GIF directly to
// the new version gives.
void expect_converted(const ModeCase& mode, const RunOutcome& run) {
  const ModeCase direct{"direct", mode.direct, {{"", false, {}}}, ".gif", Check::NONE, {}};
  const RunOutcome compressed = run_mode(direct, start_files(direct), "1");
  for (const fs::path& file : corpus_files("valid")) {
    SCOPED_TRACE(file.filename().string());
    const std::string name = run_name("", file, ".qnd");
    EXPECT_EQ(file_of(run, name), file_of(compressed, name));
  }
}

class ProgramCorpus : public ::testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(corpus_dir / "valid"))
      GTEST_SKIP() << "GIF corpus not found at " << corpus_dir << " (it sits beside the checkout, not in it)";
  }
};

TEST_P(ProgramCorpus, EveryFileGivesWhatItsModeMustOnAnyNumberOfWorkers) {
  const ModeCase& mode = GetParam();
  const std::map<std::string, Bytes> start = start_files(mode);
  const RunOutcome one_at_a_time = run_mode(mode, start, "1");
  ASSERT_GT(one_at_a_time.files.size(), 60u);
  switch (mode.check) {
    case Check::COMPRESSED: expect_compressed(mode, one_at_a_time); break;
    case Check::RESTORED: expect_restored(one_at_a_time); break;
    case Check::CONVERTED: expect_converted(mode, one_at_a_time); break;
    case Check::NONE: break;
  }
  for (const char* threads : {"3", ""}) {
    SCOPED_TRACE(std::string("QUENDRIL_THREADS=") + threads);
    expect_same(one_at_a_time, run_mode(mode, start, threads));
  }
#ifdef QUENDRIL_ONE_THREAD_BINARY
  // The build without the helper thread, which is all that its option changes.
  SCOPED_TRACE("the one-thread build");
  expect_same(one_at_a_time, run_mode(mode, start, "1", QUENDRIL_ONE_THREAD_BINARY));
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ProgramCorpus, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& param) { return std::string(param.param.name); });

// Files whose LZW code size differs from their bits, or whose LZW data end
// untidily, are held as their tidy twins.
TEST(ProgramCorpusTwins, FilesWithOtherLzwDataAreHeldAsTheirTidyTwins) {
  if (!fs::is_directory(corpus_dir / "invalid")) GTEST_SKIP() << "GIF corpus not found at " << corpus_dir;
  const auto accepted = corpus_accepted_files();
  ASSERT_EQ(accepted.size(), 5u);
  for (const std::string& name : accepted) {
    SCOPED_TRACE(name);
    expect_held_as_its_twin(read_path_bytes(corpus_dir / "invalid" / name));
  }
}

}  // namespace

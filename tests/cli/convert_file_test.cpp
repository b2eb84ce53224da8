// The per-file driver, run as the built program in a fresh directory: the
// header decision of every mode, refusals, backups, stored copies, savings,
// -R, the log line, and what is left on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/gif_builder.h"
#include "test_support/lzw_raster.h"
#include "test_support/quendril_run.h"

namespace quendril {}
using namespace quendril;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// A GIF that compresses well: a long comment and a one-pixel image.
Bytes compressible_gif() {
  // The loop makes 200 * 21 = 4200 bytes of repeated text, so the comment far outweighs the
  // one-pixel image. The tests that need a coded result instead of a stored copy, and savings
  // above zero, rely on that.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "compressible comment ";
  return GifBuilder{}.header().screen(1, 1, 0x81).color_map(2).comment(text).image(1, 1, 0).lzw(2, {0x02, 0x5C, 0x01, 0x00}).trailer().bytes;
}

// Six header bytes with the given magic and version byte, and 20 bytes of 0.
Bytes with_header(const char* magic, int version) {
  // `magic` needs at least two characters, since both are read by index. The zero tail brings the
  // total to 26 bytes, so a case built here is judged on its header values and not on being short,
  // as the 5-byte and empty cases are.
  Bytes bytes(26, 0);
  bytes[0] = static_cast<std::uint8_t>(magic[0]);
  bytes[1] = static_cast<std::uint8_t>(magic[1]);
  bytes[2] = static_cast<std::uint8_t>(version);
  bytes[3] = '8';
  bytes[4] = '9';
  bytes[5] = 'a';
  return bytes;
}

// Common ground of the tests: a directory of their own, a way to run the program in it, and QND
// inputs made by the program itself. Because the inputs come from the program, expected bytes
// follow the coder when it changes, and no binary fixtures have to be kept in step.
class ConvertFileTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so files here do not pass from one test
  // to another. Within one test they do stay, which is why loops and independent blocks make a
  // TempDir of their own.
  TempDir dir;

  ProgramResult run(const std::vector<std::string>& args) { return run_quendril(dir, args); }

  // A QND file of the given version made by the program from compressible_gif.
  Bytes qnd(const char* version_option) {
    // Works in its own directory so that src.gif and src.qnd do not turn up in `dir` or in a file
    // list that a test compares.
    TempDir scratch;
    scratch.write_file("src.gif", compressible_gif());
    std::vector<std::string> args;
    // An empty option stands for the default version and must be left out altogether; pushed as it
    // is, it would reach the program as an extra empty argument.
    if (version_option[0] != '\0') args.push_back(version_option);
    args.push_back("src");
    // EXPECT and not ASSERT, because googletest's fatal assertions return without a value and
    // cannot be used in a function that returns Bytes.
    EXPECT_EQ(run_quendril(scratch, args).status, 0);
    return scratch.read_file("src.qnd");
  }
};

TEST_F(ConvertFileTest, CompressionWritesTheVersionHeaderAndReportsTheSavings) {
  const Bytes gif = compressible_gif();
  for (const char* option : {"", "-1.1"}) {
    TempDir run_dir;
    run_dir.write_file("pic.gif", gif);
    std::vector<std::string> args;
    if (option[0] != '\0') args.push_back(option);
    args.push_back("pic");
    const ProgramResult result = run_quendril(run_dir, args);
    EXPECT_EQ(result.status, 0);
    const Bytes out = run_dir.read_file("pic.qnd");
    // Has to stop the test on a short file: the next line builds an iterator range over the first
    // 6 bytes.
    ASSERT_GE(out.size(), 6u);
    const Bytes header(out.begin(), out.begin() + 6);
    // Only the first three bytes are the program's: 'Q', 'N' and the version byte, 0x11 for -1.1
    // and 0x20 by default. The last three carry over the GIF's own "89a".
    EXPECT_EQ(header, (Bytes{'Q', 'N', static_cast<std::uint8_t>(option[0] ? 0x11 : 0x20), '8', '9', 'a'}));
    EXPECT_EQ(file_lines(result.output), "file pic.gif:\n" + image_line(1, 1, 1, 2) +
                                             completed_line(1, static_cast<std::int64_t>(gif.size()),
                                                            static_cast<std::int64_t>(out.size())));
    EXPECT_EQ(run_dir.read_file("pic.gif"), gif);
  }
}

// One row of the decision table. The arguments, the input's stored name and its content vary
// independently, so that a row can put QND content under a .gif name or a GIF under a .qnd name.
struct HeaderCase {
  const char* label;
  std::vector<std::string> args;
  // nullptr means that nothing is written, for the missing-file row.
  const char* file;        // name the input is stored under
  // Rows with raw bytes use 9; `raw` is ignored for kinds 0 to 2.
  int kind;                // 0 GIF, 1 QND 1.1, 2 QND 2.0, else the raw bytes of `raw`
  Bytes raw;
  std::string result;      // console text after the name line (no image lines)
  Names files_after;
};

TEST_F(ConvertFileTest, HeaderDecisionTable) {
  const Bytes gif = compressible_gif();
  const Bytes v11 = qnd("-1.1");
  const Bytes v20 = qnd("");
  // The version byte is reported as two halves, high four bits then low four bits in decimal: 0x30
  // reads 3.0 and 0x1A reads 1.10, not 1.A. Among these rows only the stored copy under -D
  // succeeds and adds a file; the others must leave the directory as it was.
  const std::vector<HeaderCase> cases = {
      {"qnd 1.1 named .gif, compress", {"x.gif"}, "x.gif", 1, {}, "\tfile appears to be compressed already\n", {"x.gif"}},
      {"qnd 2.0 named .gif, -1.1", {"-1.1", "x.gif"}, "x.gif", 2, {}, "\tfile appears to be compressed already\n", {"x.gif"}},
      {"gif, -D: stored copy", {"-D", "x"}, "x.qnd", 0, {}, "\tcompleted\n", {"x.gif", "x.qnd"}},
      {"1.1 already, -C1.1", {"-C1.1", "x"}, "x.qnd", 1, {}, "\tfile is already version 1.1 format\n", {"x.qnd"}},
      {"2.0 already, -C2.0", {"-C2.0", "x"}, "x.qnd", 2, {}, "\tfile is already version 2.0 format\n", {"x.qnd"}},
      {"version 3.0", {"x.gif"}, "x.gif", 9, with_header("QN", 0x30), "\tunable to decompress this code version (3.0)\n", {"x.gif"}},
      {"version 1.10, -D", {"-D", "x"}, "x.qnd", 9, with_header("QN", 0x1A), "\tunable to decompress this code version (1.10)\n", {"x.qnd"}},
      {"version 3.0, -C1.1", {"-C1.1", "x"}, "x.qnd", 9, with_header("QN", 0x30), "\tunable to decompress this code version (3.0)\n", {"x.qnd"}},
      {"other header", {"x.gif"}, "x.gif", 9, with_header("PN", 0x20), "\tinvalid header\n", {"x.gif"}},
      {"other header, -D", {"-D", "x"}, "x.qnd", 9, with_header("GI", 'G'), "\tinvalid header\n", {"x.qnd"}},
      {"5 bytes", {"x.gif"}, "x.gif", 9, Bytes{'G', 'I', 'F', '8', '9'}, "\tincomplete header\n", {"x.gif"}},
      {"empty, -D", {"-D", "x"}, "x.qnd", 9, Bytes{}, "\tincomplete header\n", {"x.qnd"}},
      {"missing file", {"nothere"}, nullptr, 9, {}, "\tunable to open file\n", {}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir run_dir;
    const Bytes content = c.kind == 0 ? gif : c.kind == 1 ? v11 : c.kind == 2 ? v20 : c.raw;
    if (c.file != nullptr) run_dir.write_file(c.file, content);
    const ProgramResult result = run_quendril(run_dir, c.args);
    const std::string lines = file_lines(result.output);
    const std::size_t name_end = lines.find('\n');
    // Without this stop a missing newline would go unnoticed here: npos + 1 wraps to 0 and the
    // whole text would be compared as the result.
    ASSERT_NE(name_end, std::string::npos);
    EXPECT_EQ(lines.substr(name_end + 1), c.result);
    EXPECT_EQ(run_dir.list(), c.files_after);
    // Success and failure are told apart by the expected text, so a new row that succeeds with
    // another message needs this condition widened.
    EXPECT_EQ(result.status, c.result == "\tcompleted\n" ? 0 : 1);
    if (c.file != nullptr && c.result != "\tunable to open file\n") {
      // The input keeps its name and its bytes.
      EXPECT_EQ(run_dir.read_file(c.file), content);
    }
  }
}

TEST_F(ConvertFileTest, DecompressAndConvertEveryVersion) {
  const Bytes gif = compressible_gif();
  const Bytes v11 = qnd("-1.1");
  const Bytes v20 = qnd("");
  // If both versions gave the same bytes, the conversion rows below would pass even for a program
  // that only copied its input.
  ASSERT_NE(v11, v20);
  // Input and expected output point at the three locals above, so nothing is copied per row and
  // the trace label can recognise an input by its address. The conversion rows demand the very
  // bytes that direct compression to that version gives.
  struct Case {
    const char* option;
    const Bytes* input;
    const Bytes* expected;  // the output's bytes
    const char* output;
    Names files_after;
  };
  const std::vector<Case> cases = {
      {"-D", &v11, &gif, "x.gif", {"x.gif", "x.qnd"}},
      {"-D", &v20, &gif, "x.gif", {"x.gif", "x.qnd"}},
      {"-C2.0", &v11, &v20, "x.qnd", {"x.bak", "x.qnd"}},
      {"-C1.1", &v20, &v11, "x.qnd", {"x.bak", "x.qnd"}},
      {"-C1.1", &gif, &v11, "x.qnd", {"x.bak", "x.qnd"}},  // a GIF under a QND name
      {"-C2.0", &gif, &v20, "x.qnd", {"x.bak", "x.qnd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " of " + (c.input == &gif ? "gif" : c.input == &v11 ? "1.1" : "2.0"));
    TempDir run_dir;
    run_dir.write_file("x.qnd", *c.input);
    const ProgramResult result = run_quendril(run_dir, {c.option, "x"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(run_dir.list(), c.files_after);
    EXPECT_EQ(run_dir.read_file(c.output), *c.expected);
    if (run_dir.exists("x.bak")) {
      EXPECT_EQ(run_dir.read_file("x.bak"), *c.input);
    }
    const std::string lines = file_lines(result.output);
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), "file x.qnd:\n");
    // The result is the text from the last tab on, which skips any image lines before it. With no
    // tab at all, substr throws and the test fails.
    const std::string tail = lines.substr(lines.rfind('\t'));
    // The std::string is needed: comparing two const char pointers would compare addresses, not
    // text. Decompression reports no savings, while a conversion reports them against its input
    // file's size.
    if (c.output == std::string("x.gif")) {
      EXPECT_EQ(tail, "\tcompleted, 1 image\n");
    } else {
      EXPECT_EQ(tail, completed_line(1, static_cast<std::int64_t>(c.input->size()),
                                     static_cast<std::int64_t>(c.expected->size())).substr(0));
    }
  }
}

TEST_F(ConvertFileTest, RefusesToOverwriteOutputOrBackup) {
  const Bytes gif = compressible_gif();
  const Bytes v11 = qnd("-1.1");
  {
    SCOPED_TRACE("compress pic when pic.qnd exists");
    dir.write_file("pic.gif", gif);
    // Three bytes that are no valid QND file: the refusal must rest on the name being taken, not
    // on what the file holds.
    dir.write_file("pic.qnd", Bytes{1, 2, 3});
    const ProgramResult result = run({"pic"});
    EXPECT_EQ(file_lines(result.output), "file pic.gif:\n\twill not overwrite existing output file pic.qnd\n");
    EXPECT_EQ(dir.read_file("pic.gif"), gif);
    EXPECT_EQ(dir.read_file("pic.qnd"), (Bytes{1, 2, 3}));
  }
  {
    SCOPED_TRACE("-C2.0 on X.FOO while X.QND exists: the file keeps its name");
    TempDir d;
    d.write_file("X.FOO", v11);
    d.write_file("X.QND", Bytes{9});
    const ProgramResult result = run_quendril(d, {"-C2.0", "X.FOO"});
    EXPECT_EQ(file_lines(result.output), "file X.FOO:\n\twill not overwrite existing output file X.QND\n");
    // The absence of X.BAK shows that the output name is checked before the input is moved to its
    // backup name.
    EXPECT_EQ(d.list(), (Names{"X.FOO", "X.QND"}));
    EXPECT_EQ(d.read_file("X.FOO"), v11);
  }
  {
    SCOPED_TRACE("-C1.1 on X.QND when X.BAK exists: nothing is renamed");
    TempDir d;
    d.write_file("X.QND", v11);
    d.write_file("X.BAK", Bytes{7});
    const ProgramResult result = run_quendril(d, {"-C1.1", "X"});
    EXPECT_EQ(file_lines(result.output), "file X.QND:\n\twill not overwrite existing backup file X.BAK\n");
    EXPECT_EQ(d.read_file("X.QND"), v11);
    EXPECT_EQ(d.read_file("X.BAK"), (Bytes{7}));
  }
}

TEST_F(ConvertFileTest, LargerResultIsStoredAsAVerbatimCopyWithTrailingBytes) {
  std::string noise;
  std::uint32_t seed = 99;
  for (int i = 0; i < 300; ++i) {
    // Fixed-seed generator, so each run sees the same bytes; unsigned overflow wraps by
    // definition. Bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
    // From 99 the seed becomes 1873839200 and the first byte is 176. Noise like this does not
    // shrink, which forces the stored copy.
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>((seed >> 16) & 255);
  }
  Bytes gif = GifBuilder{}.header().screen(1, 1, 0).comment(noise).trailer().bytes;
  gif.push_back('x');  // after the trailer: kept by the stored copy
  dir.write_file("t.gif", gif);
  const ProgramResult result = run({"t"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read_file("t.qnd"), gif);
  // After the copy both streams stand at the end of the whole file.
  EXPECT_EQ(file_lines(result.output), "file t.gif:\n\tcompleted, 0 images (0% savings)\n");

  // Decompressing the stored copy gives the same bytes again.
  TempDir restore;
  restore.write_file("t.qnd", gif);
  const ProgramResult restored = run_quendril(restore, {"-D", "t"});
  // A stored copy is copied back without being walked, so the line has no image count, unlike the
  // line for a coded file.
  EXPECT_EQ(file_lines(restored.output), "file t.qnd:\n\tcompleted\n");
  EXPECT_EQ(restore.read_file("t.gif"), gif);
}

TEST_F(ConvertFileTest, TrailingBytesVanishFromACodedFile) {
  Bytes gif = compressible_gif();
  Bytes with_tail = gif;
  // The counterpart of the stored copy above: this input compresses well, so it is coded, and what
  // follows the trailer is not carried into the QND file.
  with_tail.insert(with_tail.end(), 100, 'z');
  dir.write_file("a.gif", with_tail);
  ASSERT_EQ(run({"a"}).status, 0);
  TempDir restore;
  restore.write_file("a.qnd", dir.read_file("a.qnd"));
  ASSERT_EQ(run_quendril(restore, {"-D", "a"}).status, 0);
  EXPECT_EQ(restore.read_file("a.gif"), gif);
}

// Comments of k repeated bytes then random bytes: somewhere between them the
// coded result is exactly as large as the GIF, and is then kept.
TEST_F(ConvertFileTest, EqualSizeKeepsTheCodedResult) {
  std::uint32_t seed = 12345;
  auto next_random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>((seed >> 16) & 255);
  };
  std::string noise;
  for (int i = 0; i < 600; ++i) noise += next_random();
  bool found = false;
  // Each further 'a' lengthens the GIF by at least a byte but costs the coder less, so the coded
  // size, which starts out larger because of the noise, is gradually caught up. The search stops
  // at the first exact tie.
  for (int repeated = 0; repeated < 400 && !found; ++repeated) {
    TempDir d;
    const Bytes gif = GifBuilder{}.header().screen(1, 1, 0).comment(std::string(static_cast<std::size_t>(repeated), 'a') + noise).trailer().bytes;
    d.write_file("e.gif", gif);
    const ProgramResult result = run_quendril(d, {"e"});
    const Bytes out = d.read_file("e.qnd");
    // Equal size alone proves nothing, since a stored copy also has the GIF's size; differing
    // bytes show that the coded form was kept.
    if (out.size() == gif.size() && out != gif) {
      found = true;
      EXPECT_EQ(out[0], 'Q');
      EXPECT_EQ(result.output.substr(result.output.rfind('\t')), "\tcompleted, 0 images (0% savings)\n");
    }
  }
  EXPECT_TRUE(found) << "no comment length gave a coded result of the GIF's own size";
}

TEST_F(ConvertFileTest, ConversionToVersion11CanReportNegativeSavings) {
  // One-bit pixels: version 2.0 codes them as single bits, version 1.1 as
  // bytes, so the 1.1 file comes out larger than the 2.0 file it is made from.
  Bytes pixels(96 * 96);
  std::uint32_t seed = 7;
  for (auto& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    // About one pixel in five is 1, scattered irregularly, so that neither version can reduce the
    // image to a few long repeats and the cost per pixel shows in the size.
    p = ((seed >> 16) % 5 == 0) ? 1 : 0;
  }
  // The code size is 2 although pixels have one bit, because GIF does not allow a smaller LZW code
  // size.
  const Bytes gif = GifBuilder{}.header().screen(96, 96, 0x80).color_map(1).image(96, 96, 0).lzw(2, lzw_raster(2, pixels)).trailer().bytes;
  dir.write_file("bits.gif", gif);
  ASSERT_EQ(run({"bits"}).status, 0);
  const Bytes v20 = dir.read_file("bits.qnd");
  // Rules out a stored copy, whose third byte would be the 'F' of "GIF"; the conversion below
  // would then start from a GIF.
  ASSERT_EQ(v20[2], 0x20);
  const ProgramResult result = run({"-C1.1", "bits"});
  ASSERT_EQ(result.status, 0);
  // The same name now holds the converted file, so the 2.0 bytes had to be read before the
  // conversion ran.
  const Bytes v11 = dir.read_file("bits.qnd");
  ASSERT_GT(v11.size(), v20.size());
  const int savings = savings_percent(static_cast<std::int64_t>(v20.size()), static_cast<std::int64_t>(v11.size()));
  EXPECT_LT(savings, 0);
  EXPECT_EQ(result.output.substr(result.output.rfind('\t')),
            "\tcompleted, 1 image (" + std::to_string(savings) + "% savings)\n");
}

TEST_F(ConvertFileTest, RemoveOptionRemovesOnlyAfterSuccess) {
  const Bytes gif = compressible_gif();
  const Bytes v11 = qnd("-1.1");
  {
    SCOPED_TRACE("compress -R");
    TempDir d;
    d.write_file("p.gif", gif);
    EXPECT_EQ(run_quendril(d, {"-R", "p"}).status, 0);
    EXPECT_EQ(d.list(), (Names{"p.qnd"}));
  }
  {
    SCOPED_TRACE("convert -R removes the backup");
    TempDir d;
    d.write_file("p.qnd", v11);
    EXPECT_EQ(run_quendril(d, {"-C2.0", "-R", "p"}).status, 0);
    EXPECT_EQ(d.list(), (Names{"p.qnd"}));
  }
  {
    SCOPED_TRACE("failed conversion -R keeps the file under its name");
    TempDir d;
    // Twelve bytes keep the whole 6-byte header, so the file passes the version check and fails
    // only once its content is read, when there is already something to undo.
    Bytes damaged(v11.begin(), v11.begin() + 12);
    d.write_file("p.qnd", damaged);
    EXPECT_EQ(run_quendril(d, {"-C2.0", "-R", "p"}).status, 1);
    // A single name in the list means no leftover backup and no partial output.
    EXPECT_EQ(d.list(), (Names{"p.qnd"}));
    EXPECT_EQ(d.read_file("p.qnd"), damaged);
  }
  {
    SCOPED_TRACE("failed compression -R keeps the GIF");
    TempDir d;
    Bytes cut(gif.begin(), gif.end() - 1);  // no trailer
    d.write_file("p.gif", cut);
    EXPECT_EQ(run_quendril(d, {"-R", "p"}).status, 1);
    EXPECT_EQ(d.list(), (Names{"p.gif"}));
  }
}

TEST_F(ConvertFileTest, LogGetsOneLinePerFile) {
  dir.write_file("a.gif", compressible_gif());
  // Puts b's output name in the way. With c missing, the run has one success and two different
  // failures, and a single failure is enough for exit status 1.
  dir.write_file("b.qnd", Bytes{1, 2, 3});
  dir.write_file("b.gif", compressible_gif());
  // The percent sign in the log's name must be taken literally and not as a format directive.
  const ProgramResult result = run({"-LOG", "run%s.log", "a", "b", "c"});
  EXPECT_EQ(result.status, 1);
  const Bytes log = dir.read_file("run%s.log");
  const std::string text(log.begin(), log.end());
  // The log has a blank where the console has a tab.
  std::string a_result = completed_line(1, static_cast<std::int64_t>(compressible_gif().size()),
                                        static_cast<std::int64_t>(dir.read_file("a.qnd").size()));
  // Position 0 is the tab that starts the console's result line.
  a_result[0] = ' ';
  const std::string expected_files = "file a.gif:" + a_result +
                                     "file b.gif: failed - will not overwrite existing output file b.qnd\n"
                                     "file c.gif: failed - unable to open file\n";
  // Guards the unsigned subtraction in the next line, which would wrap on a shorter log.
  ASSERT_GE(text.size(), expected_files.size());
  EXPECT_EQ(text.substr(text.size() - expected_files.size()), expected_files);
  // Before the file lines: the banner's first line and the mode line.
  const std::size_t first_line = text.find('\n');
  // Takes what lies between the first newline and the file lines. Exact equality also shows that
  // nothing else is logged there.
  EXPECT_EQ(text.substr(first_line + 1, text.size() - expected_files.size() - first_line - 1),
            "Compressing GIF files to version 2.0 format.\n");
}

TEST_F(ConvertFileTest, FilesAreWorkedThroughInOrderAfterFailures) {
  // The arguments carry no letters and no extension, and the program then completes them in upper
  // case: 1.GIF, 2.GIF and 2.QND.
  dir.write_file("2.GIF", compressible_gif());
  const ProgramResult result = run({"1", "2"});
  EXPECT_EQ(result.status, 1);
  const std::string lines = file_lines(result.output);
  // Cutting at the second name line leaves the first file's whole report, so this checks both the
  // order and that the failure did not end the run.
  EXPECT_EQ(lines.substr(0, lines.find("file 2.GIF")), "file 1.GIF:\n\tunable to open file\n");
  EXPECT_EQ(dir.list(), (Names{"2.GIF", "2.QND"}));
}

}  // namespace

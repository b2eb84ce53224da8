// The fixed console texts and the wait between help pages, in-process.
#include "cli/help_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

namespace {

// Counts the entries ahead of the closing null pointer, not the printed lines: one entry may hold
// several lines. A list without that null would be read past its end.
int entries(const char* const* lines) {
  int count = 0;
  while (lines[count] != nullptr) ++count;
  return count;
}

TEST(HelpTexts, PagesHaveTheirEntriesAndEveryEntryEndsItsLine) {
  EXPECT_EQ(entries(help_page_1), 24);
  EXPECT_EQ(entries(help_page_2), 23);  // entry 13 holds both the -LOG and the -R line
  EXPECT_EQ(entries(help_page_3), 9);
  EXPECT_EQ(entries(banner_lines), 2);
  for (const char* const* page : {help_page_1, help_page_2, help_page_3, banner_lines}) {
    for (int i = 0; page[i] != nullptr; ++i) {
      const std::size_t length = std::strlen(page[i]);
      // Stops the test on an empty entry, since length - 1 would then wrap to a huge index.
      ASSERT_GT(length, 0u);
      EXPECT_EQ(page[i][length - 1], '\n') << page[i];
    }
  }
  EXPECT_STREQ(help_prompt_1, "      --(press return for a full list of command line options)--");
  EXPECT_STREQ(help_prompt_2, "                --(press return for legal matters)--");
  EXPECT_STREQ(help_page_2[12],
               "    -LOG logfile  Appends a one-line report on each file to logfile.\n"
               "    -R      Removes the old file when it's done (careful with this one).\n");
  const std::string second_banner = banner_lines[1];
  // Both newlines belong to the ending checked next, so the text before it must be a single line.
  EXPECT_EQ(std::count(second_banner.begin(), second_banner.end(), '\n'), 2);
  EXPECT_TRUE(second_banner.ends_with("\nType QUENDRIL -H for instructions.\n")) << second_banner;
  EXPECT_NE(std::strstr(banner_lines[0], "QUENDRIL"), nullptr);
  EXPECT_NE(std::strstr(banner_lines[0], "2.0"), nullptr);
  EXPECT_NE(std::strstr(help_page_1[2], "Presents QUENDRIL, a lossless GIF file compressor.\n"), nullptr);
  EXPECT_NE(std::strstr(help_page_1[3], "2.0"), nullptr);
}

TEST(HelpTexts, LinesArePrintedAsPlainText) {
  // Passed as a printf format, the first entry would read arguments that don't exist.
  const char* const lines[] = {"100% %s %d\n", "two\nlines\n", nullptr};
  testing::internal::CaptureStdout();
  print_lines(lines);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "100% %s %d\ntwo\nlines\n");
}

// Points standard input at a file with `text` for the duration of a test.
class StandardInput : public ::testing::Test {
 protected:
  TempDir dir;
  void feed(const std::string& text) {
    dir.write_file("stdin", std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_NE(std::freopen(dir.path("stdin").c_str(), "r", stdin), nullptr);
  }
  // Runs before dir is destroyed, so stdin no longer refers to a file in it, and later reads meet
  // end of file at once.
  void TearDown() override { std::freopen("/dev/null", "r", stdin); }
};

// The first wait takes "typed text" and its newline, getchar takes '-', the second wait takes "D
// next" and its newline, which leaves 'r' as the next character.
TEST_F(StandardInput, WaitDiscardsTheTypedLineUpToItsNewline) {
  feed("typed text\n-D next\nrest");
  EXPECT_EQ(wait_for_return(), '\n');
  EXPECT_EQ(std::getchar(), '-');
  EXPECT_EQ(wait_for_return(), '\n');
  EXPECT_EQ(std::getchar(), 'r');
}

// The first wait runs out of input mid-line; the second starts at end of file and must still
// return rather than loop.
TEST_F(StandardInput, EndOfInputCountsAsReturn) {
  feed("no newline");
  EXPECT_EQ(wait_for_return(), '\n');
  EXPECT_EQ(std::getchar(), EOF);
  EXPECT_EQ(wait_for_return(), '\n');
}

}  // namespace

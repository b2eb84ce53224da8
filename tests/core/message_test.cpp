// A message buffer holds every text the driver reports; a text made from a very
// long file name is cut to fit and keeps its closing newline.
#include "core/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quendril {}
using namespace quendril;

namespace {

char message_buffer[MESSAGE_BUFFER_SIZE];

TEST(MessageBuffer, FormatsAndAppends) {
  message_format(message_buffer, "file %s:", "pic.gif");
  EXPECT_STREQ(message_buffer, "file pic.gif:");
  message_format(message_buffer, "completed, %d image%s", 2, "s");
  message_append(message_buffer, " (%d%% savings)", -3);
  message_append(message_buffer, "\n");
  EXPECT_STREQ(message_buffer, "completed, 2 images (-3% savings)\n");
}

TEST(MessageBuffer, LongTextsAreCutAndKeepTheirNewline) {
  const std::string long_name(5000, 'n');
  struct Case {
    const char* format;
    bool ends_with_newline;
  };
  for (const Case c : {Case{"will not overwrite existing output file %s\n", true}, Case{"file %s:", false}}) {
    SCOPED_TRACE(c.format);
    std::memset(message_buffer, 'x', MESSAGE_BUFFER_SIZE);
    message_format(message_buffer, c.format, long_name.c_str());
    const std::size_t length = std::strlen(message_buffer);
    EXPECT_EQ(length, static_cast<std::size_t>(MESSAGE_BUFFER_SIZE - 1));
    EXPECT_EQ(message_buffer[length - 1] == '\n', c.ends_with_newline);
    EXPECT_EQ(std::string(message_buffer, 5), std::string(c.format).substr(0, 5));
  }
  // Appending to a full buffer changes nothing and still ends the line.
  message_format(message_buffer, "will not overwrite existing output file %s\n", long_name.c_str());
  message_append(message_buffer, " (%d%% savings)\n", 5);
  EXPECT_EQ(std::strlen(message_buffer), static_cast<std::size_t>(MESSAGE_BUFFER_SIZE - 1));
  EXPECT_EQ(message_buffer[MESSAGE_BUFFER_SIZE - 2], '\n');
}

}  // namespace

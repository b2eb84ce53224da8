// The tidy twin of a GIF: the same file with every image's raster data
// written afresh from the pixels that giflib reads, at the code size that a
// QND file holds. A GIF that the program accepts with other LZW data (another
// code size, an untidy end) must compress to exactly its twin's QND file,
// restore to the twin, and pass the -R check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support/gif_reencode.h"
#include "test_support/giflib_frames.h"
#include "test_support/quendril_run.h"

namespace quendril {}
using namespace quendril;

namespace raster_twin {

using Bytes = std::vector<std::uint8_t>;

inline Bytes compress(const Bytes& gif, const std::vector<std::string>& options) {
  TempDir dir;
  dir.write_file("p.gif", gif);
  std::vector<std::string> args = options;
  args.push_back("p");
  const ProgramResult result = run_quendril(dir, args);
  EXPECT_EQ(result.status, 0) << result.output;
  return dir.read_file("p.qnd");
}

inline Bytes restore(const Bytes& qnd) {
  TempDir dir;
  dir.write_file("p.qnd", qnd);
  const ProgramResult result = run_quendril(dir, {"-D", "p"});
  EXPECT_EQ(result.status, 0) << result.output;
  return dir.read_file("p.gif");
}

inline GiflibFrames frames_of(const Bytes& gif) {
  TempDir dir;
  dir.write_file("f.gif", gif);
  return giflib_frames(dir.path("f.gif"));
}

inline void expect_held_as_its_twin(const Bytes& gif) {
  const GiflibFrames frames = frames_of(gif);
  ASSERT_TRUE(frames.ok);
  const Bytes twin = reencode_rasters(gif, frames.pixels);
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-1.1"}}) {
    SCOPED_TRACE(options.empty() ? "version 2.0" : "version 1.1");
    const Bytes qnd = compress(gif, options);
    ASSERT_FALSE(qnd.empty());
    ASSERT_NE(qnd, gif) << "kept as a stored copy: the fixture shows nothing";
    EXPECT_EQ(qnd, compress(twin, options));
    const Bytes restored = restore(qnd);
    EXPECT_EQ(restored, twin);
    const GiflibFrames restored_frames = frames_of(restored);
    ASSERT_TRUE(restored_frames.ok);
    EXPECT_EQ(restored_frames.pixels, frames.pixels);
  }
  // The -R check decodes the new file again and compares it with what was
  // read: it passes, and the GIF is removed.
  TempDir dir;
  dir.write_file("p.gif", gif);
  const ProgramResult removed = run_quendril(dir, {"-R", "p"});
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(dir.list(), std::vector<std::string>{"p.qnd"});
}

}  // namespace raster_twin

using raster_twin::expect_held_as_its_twin;

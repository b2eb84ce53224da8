// The small named values that a conversion's caller and its records share:
// what a side of a conversion is, and when the LZW side of an image takes
// the helper thread.
#pragma once

#include <cstdint>

namespace quendril {

// The header of a GIF or QND file: "GIF87a", "GIF89a", or 'Q', 'N', the
// version byte and the GIF's last three header bytes.
inline constexpr std::uint32_t FILE_HEADER_SIZE = 6;

// What a side of the conversion is, and so which codec its bytes go through.
enum CoderKind : std::int32_t {
  CODER_GIF = 0,   // a GIF, raw (pixels through the LZW decoder or encoder)
  CODER_NONE = 1,  // output only: nothing is written; the bytes are only checked
  // A QND file, through the model of its version: CODER_QND plus the
  // version's place among them (core/version_table.h).
  CODER_QND = 2,
};

// When the LZW side of a large image goes to the helper thread.
enum LzwThreadUse : std::int32_t {
  LZW_THREAD_NEVER = 0,
  // When a processor is idle as the image starts: where every one is busy
  // (a batch on every core), a second thread only adds the cost of handing
  // the pixels from core to core.
  LZW_THREAD_WHEN_IDLE = 1,
  LZW_THREAD_ALWAYS = 2,  // whatever the machine's load (the tests)
};

}  // namespace quendril

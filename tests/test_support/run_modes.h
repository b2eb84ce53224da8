// The core's conversions by the names the tests use, with the version of
// each looked up by its name in the table of versions.
#pragma once

#include <string>

#include "core/format_version.h"

namespace quendril {

inline const RunMode MODE_COMPRESS_V20 = compress_to(*version_named("2.0"));
inline const RunMode MODE_COMPRESS_V11 = compress_to(*version_named("1.1"));
inline const RunMode MODE_CONVERT_V20 = convert_to(*version_named("2.0"));
inline const RunMode MODE_CONVERT_V11 = convert_to(*version_named("1.1"));

inline std::string mode_text(RunMode mode) {
  if (mode.version == nullptr) return "decompress";
  return std::string(mode.direction == Direction::compress ? "compress to " : "convert to ") + mode.version->name;
}

}  // namespace quendril

// The QND format versions as every layer reads them: the header's version
// byte, the name that messages, options and the Python module use, the
// library's enums, and the coder of a side written in it. The rows come from
// the one list of versions with their models (core/version_table.h); nothing
// else names a version.
#pragma once

#include <cstdint>

#include "core/convert_types.h"
#include "quendril.h"

namespace quendril {

struct ModelOps;

struct FormatVersion {
  std::uint8_t byte;        // of a QND header
  const char* name;         // "2.0": "version 2.0 format", -C2.0, quendril.compress(..., "2.0")
  quendril_format format;   // the library's name for it
  quendril_kind kind;       // what quendril_identify tells of a file of it
  const char* kind_name;    // what the Python module's identify tells
  CoderKind coder;          // of a side coded in it
  const ModelOps* ops;      // its model's operations
};

// Every version, the one new files get by default first.
struct FormatVersions {
  const FormatVersion* rows;
  std::int32_t count;
};
FormatVersions format_versions();
inline const FormatVersion& default_version() { return format_versions().rows[0]; }

// The version of a header's byte, a name, a library enum, a kind of file or
// a side's coder;
// null for none.
const FormatVersion* version_of_byte(std::uint8_t byte);
const FormatVersion* version_named(const char* name);
const FormatVersion* version_of_format(quendril_format format);
const FormatVersion* version_of_kind(quendril_kind kind);
const FormatVersion* version_of_coder(CoderKind coder);

// What a conversion does: its direction and, but for decompression, the
// version it writes.
enum class Direction : std::int32_t { compress, decompress, convert };

struct RunMode {
  Direction direction;
  const FormatVersion* version;  // null for Direction::decompress

  bool operator==(const RunMode&) const = default;
};

inline constexpr RunMode MODE_DECOMPRESS = {Direction::decompress, nullptr};
inline RunMode compress_to(const FormatVersion& version) { return {Direction::compress, &version}; }
inline RunMode convert_to(const FormatVersion& version) { return {Direction::convert, &version}; }

// The two families of modes: those that read GIF files and those that read
// QND files (decompression and both conversions).
inline bool mode_compresses(RunMode mode) { return mode.direction == Direction::compress; }
inline bool mode_converts(RunMode mode) { return mode.direction == Direction::convert; }

}  // namespace quendril

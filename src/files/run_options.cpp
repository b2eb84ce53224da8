/*
 * Turns mode options into bits and back through one list, rebuilt from the format versions on each
 * call, so that both directions agree on each bit's place.
 */
#include "files/run_options.h"

namespace quendril {

namespace {

// The modes that options name, in the order of their bits.
struct ModeOptions {
  RunMode modes[32];
  std::int32_t count;
};

// With three versions, bits 0 and 1 compress, bit 2 decompresses and bits 3 to 5 convert.
ModeOptions mode_options() {
  ModeOptions list{};
  const FormatVersions versions = format_versions();
  for (std::int32_t i = 0; i < versions.count; ++i) {
    // Stopping at 31 keeps a slot for decompression, which is appended below without a bound
    // check.
    if (&versions.rows[i] != &default_version() && list.count < 31) list.modes[list.count++] = compress_to(versions.rows[i]);
  }
  list.modes[list.count++] = MODE_DECOMPRESS;
  for (std::int32_t i = 0; i < versions.count && list.count < 32; ++i) list.modes[list.count++] = convert_to(versions.rows[i]);
  return list;
}

}  // namespace

std::uint32_t mode_option_bit(RunMode mode) {
  const ModeOptions list = mode_options();
  for (std::int32_t i = 0; i < list.count; ++i) {
    if (list.modes[i] == mode) return std::uint32_t{1} << i;
  }
  // Compression to the default version ends here, being left out of the list.
  return 0;
}

// More than one bit set.
bool run_modes_conflict(const RunOptions& options) { return (options.modes & (options.modes - 1)) != 0; }

RunMode run_mode(const RunOptions& options) {
  const ModeOptions list = mode_options();
  for (std::int32_t i = 0; i < list.count; ++i) {
    if ((options.modes >> i) & 1) return list.modes[i];
  }
  return compress_to(default_version());
}

}  // namespace quendril

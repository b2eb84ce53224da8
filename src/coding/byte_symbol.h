// The range of the symbols that the statistics count: the 256 byte values.
#pragma once

#include <cstdint>

namespace quendril {

// Whether `symbol` is a byte value, 0..255. Tested as unsigned, so that
// negative values fall outside too.
inline bool symbol_is_byte(std::int32_t symbol) { return static_cast<std::uint32_t>(symbol) <= 255u; }

}  // namespace quendril

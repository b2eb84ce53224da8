// The arithmetic coder's state as the textbook test loop holds it (its two
// ends, the decoder's code value, the follow bits waiting), read from the
// coder's own record for the tests that hold the two side by side.
#pragma once

#include <bit>
#include <cstdint>

#include "coding/arith_coder.h"

namespace quendril {

// The upper end of the code interval, inclusive.
inline std::int32_t arith_high(const ArithCoder* coder) { return coder->low + coder->width - 1; }

// Decoding: the 16 coded bits aligned with low and high, low <= value <= high.
inline std::int32_t arith_value(const ArithCoder* coder) { return coder->low + coder->offset; }

// The upper end of the encoder's interval, inclusive.
inline std::int32_t arith_encoder_high(const ArithCoder* coder) { return arith_encoder_low(coder) + coder->width - 1; }

// The follow bits waiting, as the test loop counts them: the run below the
// held bits' lowest 0 (coding/DESIGN.md: Encoding with carries), or, when a
// run is parked and no carry reached it, that run and all the held bits.
inline std::int32_t arith_encoder_pending(const ArithCoder* coder) {
  if ((coder->unsent & ARITH_CARRY_MAY_COME) == 0) return 0;
  const std::int32_t bits = coder->unsent_bits;
  const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  const std::uint64_t held = (coder->unsent >> 16) & mask;
  const bool carried = ((coder->unsent >> (16 + bits)) & 1) != 0;
  if (coder->parked > 0 && !carried && held == mask) return coder->parked + bits;
  return std::countr_one(held) + 1;
}

}  // namespace quendril

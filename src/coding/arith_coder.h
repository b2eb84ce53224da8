// Binary arithmetic coder with 16-bit code values (renormalisation by halves
// and quarters, pending follow bits). It holds no statistics: for every step
// the model names the interval [cum_low, cum_high) of a total that the outcome
// owns. The bits go to, and come from, a FileStream, least significant bit of
// each byte first; the layout of those bits is part of the QND file format.
//
// Bit layout of the coded data: it starts at the stream's current byte
// boundary and holds exactly 16 + D bits, D being the number of doublings made
// by all encode steps. The finish writes 2 more bits and then 14 zero bits, and
// the last byte is padded with 0 bits, so the data take (16 + D + 7) / 8 bytes.
// The decoder reads 16 bits at its begin and one per doubling: it reads every
// bit that was written and never one beyond.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

#include "stream/file_stream.h"

struct ArithCoder {
  FileStream* stream;  // bound by the last begin; not owned
  std::int32_t low;    // lower end of the code interval, inclusive, 0..65535
  std::int32_t high;   // upper end, inclusive, low..65535
  union {
    std::int32_t pending;  // encoding: follow bits waiting to be written
    std::int32_t value;    // decoding: the 16 coded bits aligned with low/high
  };
};

// The code interval and the bounds its renormalisation compares with.
inline constexpr std::int32_t ARITH_TOP_VALUE = 65535;
inline constexpr std::int32_t ARITH_HALF = 32768;
inline constexpr std::int32_t ARITH_FIRST_QUARTER = 16384;
inline constexpr std::int32_t ARITH_THIRD_QUARTER = 49152;
inline constexpr std::int32_t ARITH_CODE_BITS = 16;
inline constexpr std::int32_t ARITH_END_PADDING_BITS = 14;

// Largest total a step may use. Between calls the code interval is at least
// 16386 wide, so even a single count keeps a non-empty share of it and
// width * total stays below 2^31.
inline constexpr std::int32_t ARITH_MAX_TOTAL = 16384;

// Division by a total without the divide instruction, whose latency is most
// of a coding step: for 0 <= n < 2^31 and 1 <= d <= ARITH_RECIPROCAL_TOTALS,
// n / d = (n * m) >> s with s = 31 + ceil(log2 d) and m = floor(2^s / d) + 1
// (Granlund and Montgomery, "Division by invariant integers using
// multiplication", 1994: m * d - 2^s is at most d, so at most 2^(s - 31)).
// m < 2^32, so n * m fits in 64 bits. The models' totals are at most 2048;
// a larger total takes the divide instruction.
inline constexpr std::int32_t ARITH_RECIPROCAL_TOTALS = 2048;

struct ArithReciprocals {
  std::uint32_t multiplier[ARITH_RECIPROCAL_TOTALS + 1];
  std::uint8_t shift[ARITH_RECIPROCAL_TOTALS + 1];
};

constexpr ArithReciprocals arith_make_reciprocals() {
  ArithReciprocals table{};
  for (std::uint32_t d = 1; d <= static_cast<std::uint32_t>(ARITH_RECIPROCAL_TOTALS); ++d) {
    const std::uint32_t shift = 31 + static_cast<std::uint32_t>(std::bit_width(d - 1));
    table.multiplier[d] = static_cast<std::uint32_t>((std::uint64_t{1} << shift) / d + 1);
    table.shift[d] = static_cast<std::uint8_t>(shift);
  }
  return table;
}

inline constexpr ArithReciprocals arith_reciprocals = arith_make_reciprocals();

// n / total, truncated, for 0 <= n < 2^31 and 1 <= total <= ARITH_MAX_TOTAL.
inline std::int32_t arith_divide_by_total(std::int32_t n, std::int32_t total) {
  assert(n >= 0 && total >= 1 && total <= ARITH_MAX_TOTAL);
  if (total > ARITH_RECIPROCAL_TOTALS) return n / total;
  const std::uint64_t product = static_cast<std::uint64_t>(n) * arith_reciprocals.multiplier[total];
  return static_cast<std::int32_t>(product >> arith_reciprocals.shift[total]);
}

// Limits of every step (encode and decode alike), guaranteed by the
// caller and not checked here:
//   1 <= total <= ARITH_MAX_TOTAL and 0 <= cum_low < cum_high <= total.
// An empty interval would leave the coder in an unusable state, so the models
// check an outcome's count before coding it.

// Starts encoding at the stream's next whole byte: binds `stream` (not
// owned), starts its bit access and sets the interval to [0, 65535] with no
// pending bits. Gives 0, or -1 for a null stream, leaving the coder unchanged.
std::int32_t arith_begin_encode(ArithCoder* coder, FileStream* stream);

// Both bounds of the interval of [cum_low, cum_high) of `total` within the
// coder's interval, returned rather than stored, so that a step that fails
// can leave the coder as it was.
inline void arith_narrow(const ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high, std::int32_t total,
                         std::int32_t* low, std::int32_t* high) {
  assert(total >= 1 && total <= ARITH_MAX_TOTAL);
  assert(cum_low >= 0 && cum_low < cum_high && cum_high <= total);
  const std::int32_t width = coder->high - coder->low + 1;
  *high = coder->low + arith_divide_by_total(width * cum_high, total) - 1;
  *low = coder->low + arith_divide_by_total(width * cum_low, total);
}

// The interval straddles the middle and is not inside the middle half, so
// the step makes no doubling. Well-predicted data (a picture of few colours,
// long runs) make most steps so. As bits: the bounds differ in bit 15 (low <
// 32768 <= high) and it is not the case that low has a 1 and high a 0 in bit
// 14 (low >= 16384 and high < 49152), tested at once rather than as a chain
// of branches.
inline bool arith_needs_no_doubling(std::int32_t low, std::int32_t high) {
  const auto low_bits = static_cast<std::uint32_t>(low);
  const auto high_bits = static_cast<std::uint32_t>(high);
  return ((((low_bits ^ high_bits) >> 15) & ~((low_bits & ~high_bits) >> 14)) & 1) != 0;
}

// Out-of-line halves of arith_encode and arith_decode: the step's narrowed
// bounds need doublings, which move bits to or from the stream.
std::int32_t arith_encode_doubling(ArithCoder* coder, std::int32_t low, std::int32_t high);
std::int32_t arith_decode_doubling(ArithCoder* coder, std::int32_t low, std::int32_t high);

// One step of either direction: the narrowing, and the step is complete when
// it needs no doubling; otherwise `doubling` moves the bits and stores the
// bounds.
template <std::int32_t (*doubling)(ArithCoder*, std::int32_t, std::int32_t)>
inline std::int32_t arith_step(ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high, std::int32_t total) {
  std::int32_t low;
  std::int32_t high;
  arith_narrow(coder, cum_low, cum_high, total, &low, &high);
  if (!arith_needs_no_doubling(low, high)) return doubling(coder, low, high);
  coder->low = low;
  coder->high = high;
  return 0;
}

// Codes one outcome owning [cum_low, cum_high) of `total`. Gives 0, or -1
// when the stream cannot take a bit (its full buffer could not be written to
// the file); low and high then keep their values from before the call, but
// the coder is of no further use and the file is to be abandoned.
inline std::int32_t arith_encode(ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high, std::int32_t total) {
  return arith_step<arith_encode_doubling>(coder, cum_low, cum_high, total);
}

// Writes the closing bits (2 that settle the interval, then 14 zero bits)
// and completes the stream's current byte with 0 bits. Gives 0, or -1 at the
// first bit the stream cannot take. The coder never flushes or closes the
// stream: closing it writes the buffer out.
std::int32_t arith_finish_encode(ArithCoder* coder);

// Starts decoding at the stream's next whole byte: binds `stream` (not
// owned), sets the interval to [0, 65535] and reads the first 16 coded bits
// into `value`, the first bit read becoming its bit 15. Gives 0; -1 for a
// null stream (the coder is then unchanged) or when fewer than 16 bits remain.
std::int32_t arith_begin_decode(ArithCoder* coder, FileStream* stream);

// The cumulative count in 0 .. total - 1 that the next outcome's interval
// holds, for the same total the encoder used in this step. Changes nothing,
// so it may be asked again with another total. Any bits decode to some
// target: rejecting an impossible outcome is the model's business.
inline std::int32_t arith_target(const ArithCoder* coder, std::int32_t total) {
  assert(total >= 1 && total <= ARITH_MAX_TOTAL);
  const std::int32_t width = coder->high - coder->low + 1;
  return ((coder->value - coder->low + 1) * total - 1) / width;
}

// Whether arith_target(coder, total) is below `count` (0 <= count <= total),
// answered without the division: the target, floor((A * total - 1) / width)
// with A = value - low + 1, is below count exactly when A * total - 1 <
// count * width. Both products stay below 2^31 within the coder's limits. A
// binary decision needs no more than this.
inline bool arith_target_below(const ArithCoder* coder, std::int32_t total, std::int32_t count) {
  assert(total >= 1 && total <= ARITH_MAX_TOTAL && count >= 0 && count <= total);
  return (coder->value - coder->low + 1) * total <= count * (coder->high - coder->low + 1);
}

// Follows the encoder's step for the outcome whose interval [cum_low,
// cum_high) holds the target just asked for, with the same total. Gives 0, or
// -1 when the input has no further bit; low, high and value then keep their
// values from before the call.
inline std::int32_t arith_decode(ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high, std::int32_t total) {
  return arith_step<arith_decode_doubling>(coder, cum_low, cum_high, total);
}

// Skips the rest of a partly read byte, so that the input stands at the first
// byte after the coded data. Always gives 0.
std::int32_t arith_finish_decode(ArithCoder* coder);

// Binary arithmetic coder with 16-bit code values (renormalisation by halves
// and quarters, pending follow bits). It holds no statistics: for every step
// the model names the interval [cum_low, cum_high) of a total that the outcome
// owns. The bits go to, and come from, a ByteStream, least significant bit of
// each byte first; the layout of those bits is part of the QND file format.
// The coded data take (16 + D + 7) / 8 bytes for D doublings, and the decoder
// reads every bit written and never one beyond. coding/DESIGN.md derives the
// bit layout and the fast forms of the steps below.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

#include "stream/byte_stream.h"

namespace quendril {

// The interval is held as its lower end and its width (DESIGN.md: Low and
// width); the encoder holds low inside `unsent`, a window on the coded bits
// as one binary number, with the follow bits as carries (DESIGN.md: Encoding
// with carries).
struct ArithCoder {
  ByteStream* stream;   // bound by the last begin; not owned
  std::int32_t low;     // decoding: lower end of the code interval, inclusive, 0..65535
  std::int32_t width;   // high - low + 1, where high is the upper end, inclusive, low..65535
  std::int32_t offset;  // decoding: the 16 coded bits aligned with the interval, minus low
  std::int32_t unsent_bits;  // encoding: coded bits held in `unsent` above its 16 low bits
  std::uint64_t unsent;      // encoding: those bits, newest lowest, then low and its carry bit (bit 15)
  std::int32_t send_at;      // encoding: unsent_bits that make a step hand bits to the stream
  std::int32_t parked;       // encoding: follow bits parked out of `unsent`, 0 when none
};

// Bit 15 of `unsent`: follow bits wait, and a carry may still come.
inline constexpr std::uint64_t ARITH_CARRY_MAY_COME = 0x8000;

// The code interval and the bounds its renormalisation compares with.
inline constexpr std::int32_t ARITH_TOP_VALUE = 65535;
inline constexpr std::int32_t ARITH_HALF = 32768;
inline constexpr std::int32_t ARITH_FIRST_QUARTER = 16384;
inline constexpr std::int32_t ARITH_THIRD_QUARTER = 49152;
inline constexpr std::int32_t ARITH_CODE_BITS = 16;
inline constexpr std::int32_t ARITH_END_PADDING_BITS = 14;

// Largest total a step may use: a single count of it keeps a non-empty share
// of every interval, and width * total stays below 2^31.
inline constexpr std::int32_t ARITH_MAX_TOTAL = 16384;

// Division by a total without the divide instruction: n / d = (n * m) >> s
// for every total a step may use (DESIGN.md: Division by a total).
inline constexpr std::int32_t ARITH_RECIPROCAL_TOTALS = ARITH_MAX_TOTAL;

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

// Limits of every step (encode and decode alike), guaranteed by the
// caller and not checked here:
//   1 <= total <= ARITH_MAX_TOTAL and 0 <= cum_low < cum_high <= total.
// An empty interval would leave the coder in an unusable state, so the models
// check an outcome's count before coding it.

// Starts encoding at the stream's next whole byte: binds `stream` (not
// owned), starts its bit access and sets the interval to [0, 65535] with no
// pending bits. Gives 0, or -1 for a null stream, leaving the coder unchanged.
std::int32_t arith_begin_encode(ArithCoder* coder, ByteStream* stream);

// A step's interval within the coder's: low and high its ends, inclusive, as
// the narrowing gives them, and `cut` the amount by which low moved up.
struct ArithNarrowed {
  std::int32_t low;
  std::int32_t high;
  std::int32_t cut;
};

// width * count / total, truncated, with one multiplication once the width
// is known.
inline std::int32_t arith_share(std::uint64_t width, std::int32_t count, std::int32_t total) {
  assert(total >= 1 && total <= ARITH_RECIPROCAL_TOTALS);
  const std::uint64_t multiplier = arith_reciprocals.multiplier[total];
  const std::uint64_t scaled_count = static_cast<std::uint32_t>(count) * multiplier;
  return static_cast<std::int32_t>((width * scaled_count) >> arith_reciprocals.shift[total]);
}

// The interval of [cum_low, cum_high) of `total` within the coder's interval:
// low + width * cum_low / total up to low + width * cum_high / total - 1.
// Returned rather than stored, so that a step that fails can leave the coder
// as it was.
inline ArithNarrowed arith_narrow(const ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high,
                                  std::int32_t total) {
  assert(total >= 1 && total <= ARITH_MAX_TOTAL);
  assert(cum_low >= 0 && cum_low < cum_high && cum_high <= total);
  const auto width = static_cast<std::uint64_t>(static_cast<std::uint32_t>(coder->width));
  const std::int32_t cut = arith_share(width, cum_low, total);
  return {coder->low + cut, coder->low + arith_share(width, cum_high, total) - 1, cut};
}

// Renormalisation in closed form (DESIGN.md): a step's k half steps and m
// quarter steps are found from the bits of its bounds, with no test on
// whether it doubles at all; the bounds keep `kept` = 16 - k - m bits.
struct ArithRenormalisation {
  std::int32_t half_steps;  // k: bits settled
  std::int32_t kept;        // 16 - k - m: bits of the bounds that stay
};

// The index of the highest 1 of x (x > 0), as one bit-scan instruction where
// there is one.
inline std::int32_t arith_highest_bit(std::uint32_t x) { return 31 ^ std::countl_zero(x); }

inline ArithRenormalisation arith_renormalisation(std::int32_t low, std::int32_t high) {
  const auto low_bits = static_cast<std::uint32_t>(low);
  const auto high_bits = static_cast<std::uint32_t>(high);
  const std::uint32_t differing = low_bits ^ high_bits;
  // Bits up to and including the first differing one: 16 - k.
  const std::int32_t unshared = arith_highest_bit(2 * differing + 1);
  const std::uint32_t up_to_first = (0xFFFFu << unshared) >> 15;
  const std::uint32_t not_straddling = (~(low_bits & ~high_bits) << 2) | 3u;
  return {16 - unshared, arith_highest_bit((not_straddling & up_to_first) | 1u)};
}

// The number of doublings of a step, k + m.
inline std::int32_t arith_doublings(ArithRenormalisation r) { return 16 - r.kept; }

// x after the step's doublings, its bits above 15 dropped (x up to 16 bits,
// or the width, up to 65536): shifted up by 16 and down by `kept`.
inline std::uint32_t arith_shifted(std::int32_t x, ArithRenormalisation r) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 16) >> r.kept);
}

// Stores the interval after the step's doublings.
inline void arith_store_doubled(ArithCoder* coder, ArithNarrowed n, ArithRenormalisation r) {
  coder->low = static_cast<std::int32_t>(arith_shifted(n.low, r) & 0x7FFFu);
  coder->width = static_cast<std::int32_t>(arith_shifted(n.high - n.low + 1, r));
}

// The interval straddles the middle and is not inside the middle half, so
// the step makes no doubling; both tested at once on the bits.
inline bool arith_needs_no_doubling(std::int32_t low, std::int32_t high) {
  const auto low_bits = static_cast<std::uint32_t>(low);
  const auto high_bits = static_cast<std::uint32_t>(high);
  return ((((low_bits ^ high_bits) >> 15) & ~((low_bits & ~high_bits) >> 14)) & 1) != 0;
}

// Encoding with carries (DESIGN.md): every doubling is a shift of
// `unsent`, and a step adds its cut, a carry running up through waiting
// follow bits.

// The lower end of the encoder's interval, inclusive.
inline std::int32_t arith_encoder_low(const ArithCoder* coder) {
  return static_cast<std::int32_t>(coder->unsent & 0x7FFFu);
}

// Bits held at most before a step hands the final ones to the stream; with
// a step's 16, the 16 of the interval and a carry they stay within 64.
inline constexpr std::int32_t ARITH_SEND_BITS = 32;

// Whether the next two steps cannot fail: no run is parked and the stream's
// buffer takes ARITH_SURE_ROOM_BITS more bits, all that two steps can hand
// over. A model may then count a byte before coding it (see
// byte_steps_encode) and still leave the statistics untouched whenever a
// step fails.
inline constexpr std::int32_t ARITH_SURE_ROOM_BITS = 64;
static_assert(ARITH_SEND_BITS - 1 + 2 * 16 <= ARITH_SURE_ROOM_BITS, "two steps' bits fit the room");

inline bool arith_encoder_sure_of_room(const ArithCoder* coder) { return coder->send_at == ARITH_SEND_BITS; }

// Out-of-line half of arith_encode: the step's result, `unsent` holding
// `unsent_bits` coded bits and the new interval of width `width`, holds
// enough bits to hand the final ones to the stream, or comes near the end
// of the stream's buffer.
std::int32_t arith_encode_sending(ArithCoder* coder, std::uint64_t unsent, std::int32_t unsent_bits,
                                  std::int32_t width);

// The rest of a step once it is narrowed: low moved up by `cut`, leaving an
// interval of `width` (at least 1, within the interval before). Gives 0, or
// -1 as arith_encode does.
inline std::int32_t arith_encode_narrowed(ArithCoder* coder, std::int32_t cut, std::int32_t width) {
  const std::int32_t low = arith_encoder_low(coder) + cut;
  const ArithRenormalisation r = arith_renormalisation(low, low + width - 1);
  const std::uint64_t unsent = ((coder->unsent + static_cast<std::uint32_t>(cut)) << 16) >> r.kept;
  const std::int32_t unsent_bits = coder->unsent_bits + arith_doublings(r);
  const auto new_width = static_cast<std::int32_t>(arith_shifted(width, r));
  if (unsent_bits >= coder->send_at) return arith_encode_sending(coder, unsent, unsent_bits, new_width);
  coder->unsent = unsent;
  coder->unsent_bits = unsent_bits;
  coder->width = new_width;
  return 0;
}

// arith_encode_narrowed for a step that mostly makes no doubling (the likely
// outcome of a skewed decision keeps most of the interval): such a step only
// moves low, behind a test that follows the outcome coded and is predicted
// about as well.
inline std::int32_t arith_encode_narrowed_mostly_kept(ArithCoder* coder, std::int32_t cut, std::int32_t width) {
  const std::int32_t low = arith_encoder_low(coder) + cut;
  if (!arith_needs_no_doubling(low, low + width - 1)) return arith_encode_narrowed(coder, cut, width);
  coder->unsent += static_cast<std::uint32_t>(cut);
  coder->width = width;
  return 0;
}

// A binary decision: outcome 0 owns [0, count0) of `total`, outcome 1
// [count0, total) (the outcome 0 or 1, its share not empty). The same step as
// arith_encode of that interval, with one share instead of two: width *
// total / total is the width, and width * 0 / total is 0.
inline std::int32_t arith_encode_decision(ArithCoder* coder, std::int32_t outcome, std::int32_t count0,
                                          std::int32_t total) {
  assert(outcome == 0 || outcome == 1);
  assert(count0 >= 0 && count0 <= total && total <= ARITH_MAX_TOTAL);
  const std::int32_t split =
      arith_share(static_cast<std::uint64_t>(static_cast<std::uint32_t>(coder->width)), count0, total);
  const std::int32_t cut = outcome != 0 ? split : 0;
  const std::int32_t width = outcome != 0 ? coder->width - split : split;
  return arith_encode_narrowed_mostly_kept(coder, cut, width);
}

// Codes one outcome owning [cum_low, cum_high) of `total`. Gives 0, or -1
// when the stream cannot take a bit (its full buffer could not be written to
// the file); the coder then keeps its state from before the call, but it is
// of no further use and the file is to be abandoned. A step whose bits would
// reach the end of the stream's buffer hands them over at once, so that a
// failure is told by the same step as when every bit is written as it
// settles.
inline std::int32_t arith_encode(ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high, std::int32_t total) {
  assert(total >= 1 && total <= ARITH_MAX_TOTAL);
  assert(cum_low >= 0 && cum_low < cum_high && cum_high <= total);
  const auto width = static_cast<std::uint64_t>(static_cast<std::uint32_t>(coder->width));
  const std::int32_t cut = arith_share(width, cum_low, total);
  return arith_encode_narrowed(coder, cut, arith_share(width, cum_high, total) - cut);
}

// Hands every bit settled so far to the stream, as a step does when it holds
// enough of them: the stream then holds what the test loop would have
// written by now. Gives 0, or -1 when the stream cannot take a bit.
std::int32_t arith_encode_flush(ArithCoder* coder);

// Writes the closing bits (2 that settle the interval, then 14 zero bits)
// and completes the stream's current byte with 0 bits. Gives 0, or -1 at the
// first bit the stream cannot take. The coder never flushes or closes the
// stream: closing it writes the buffer out.
std::int32_t arith_finish_encode(ArithCoder* coder);

// Starts decoding at the stream's next whole byte: binds `stream` (not
// owned), sets the interval to [0, 65535] and reads the first 16 coded bits
// into the value, the first bit read becoming its bit 15. Gives 0; -1 for a
// null stream (the coder is then unchanged) or when fewer than 16 bits remain.
std::int32_t arith_begin_decode(ArithCoder* coder, ByteStream* stream);

// The cumulative count in 0 .. total - 1 that the next outcome's interval
// holds, for the same total the encoder used in this step:
// ((value - low + 1) * total - 1) / width. Changes nothing, so it may be
// asked again with another total. Any bits decode to some target: rejecting
// an impossible outcome is the model's business.
inline std::int32_t arith_target(const ArithCoder* coder, std::int32_t total) {
  assert(total >= 1 && total <= ARITH_MAX_TOTAL);
  // Unsigned: both are positive, and the unsigned divide is the shorter one.
  const auto scaled = static_cast<std::uint32_t>((coder->offset + 1) * total - 1);
  return static_cast<std::int32_t>(scaled / static_cast<std::uint32_t>(coder->width));
}

// Whether arith_target(coder, total) is below `count` (0 <= count <= total),
// answered without the division (DESIGN.md: Decoding). A binary decision
// needs no more than this.
inline bool arith_target_below(const ArithCoder* coder, std::int32_t total, std::int32_t count) {
  assert(total >= 1 && total <= ARITH_MAX_TOTAL && count >= 0 && count <= total);
  return (coder->offset + 1) * total <= count * coder->width;
}

// The decoding step where the stream may have to read more of the file, with
// the narrowed interval as its parts.
std::int32_t arith_decode_at_boundary(ArithCoder* coder, std::int32_t low, std::int32_t high, std::int32_t cut);

// The decoding step after the narrowing: the k + m doublings, none or many,
// with as many coded bits read into the value, oldest first, mirroring
// arith_encode. Only the end of the stream's buffer, rare and well predicted,
// takes the out-of-line path.
inline std::int32_t arith_decode_narrowed(ArithCoder* coder, ArithNarrowed narrowed) {
  if (!stream_bits_fit_for_read(coder->stream)) {
    return arith_decode_at_boundary(coder, narrowed.low, narrowed.high, narrowed.cut);
  }
  const ArithRenormalisation r = arith_renormalisation(narrowed.low, narrowed.high);
  const std::int32_t bits = stream_read_bits_first_high_in_buffer(coder->stream, arith_doublings(r));
  const std::uint32_t offset = arith_shifted(coder->offset - narrowed.cut, r);
  arith_store_doubled(coder, narrowed, r);
  coder->offset = static_cast<std::int32_t>(offset | static_cast<std::uint32_t>(bits));
  return 0;
}

// Follows the encoder's step for the outcome whose interval [cum_low,
// cum_high) holds the target just asked for, with the same total. Gives 0, or
// -1 when the input has no further bit; low, width and the value then keep
// their values from before the call.
//
// For a step whose doubling is as good as random (a symbol among many): it
// does not test for it, since a test would be mispredicted about as often.
inline std::int32_t arith_decode(ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high, std::int32_t total) {
  return arith_decode_narrowed(coder, arith_narrow(coder, cum_low, cum_high, total));
}

// arith_decode for a step that mostly makes no doubling: the likely outcome
// of a skewed decision, or the most frequent symbol, keeps most of the
// interval. Such a step is completed without the renormalisation and the
// read, behind a test whose outcome follows the outcome decoded and is
// predicted about as well. The same result as arith_decode.
inline std::int32_t arith_decode_mostly_kept(ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high,
                                             std::int32_t total) {
  const ArithNarrowed narrowed = arith_narrow(coder, cum_low, cum_high, total);
  if (!arith_needs_no_doubling(narrowed.low, narrowed.high)) return arith_decode_narrowed(coder, narrowed);
  coder->low = narrowed.low;
  coder->width = narrowed.high - narrowed.low + 1;
  coder->offset -= narrowed.cut;
  return 0;
}

// Skips the rest of a partly read byte, so that the input stands at the first
// byte after the coded data. Always gives 0.
std::int32_t arith_finish_decode(ArithCoder* coder);

}  // namespace quendril

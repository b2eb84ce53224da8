#include "coding/arith_coder.h"

// Writes `bit`, then resolves every waiting follow bit as its opposite: a
// pending bit records a straddle of the middle half, whose direction is only
// known once the interval finally falls into one half.
static std::int32_t arith_emit_bit(ArithCoder* coder, std::int32_t bit) {
  if (stream_write_bit(coder->stream, bit) < 0) return -1;
  while (coder->pending > 0) {
    if (stream_write_bit(coder->stream, bit ^ 1) < 0) return -1;
    --coder->pending;
  }
  return 0;
}

// The start that both directions share: `stream` bound, its bit access
// starting at the next whole byte, and the full code interval [0, 65535].
static void arith_begin(ArithCoder* coder, FileStream* stream) {
  coder->stream = stream;
  stream_bit_reset(stream);
  coder->low = 0;
  coder->width = ARITH_TOP_VALUE + 1;
}

std::int32_t arith_begin_encode(ArithCoder* coder, FileStream* stream) {
  if (stream == nullptr) return -1;
  arith_begin(coder, stream);
  coder->pending = 0;
  return 0;
}

namespace {

// The 16 bits of x in the opposite order: the stream takes the first bit into
// bit 0, and the coder's first bit is its most significant one.
inline std::uint32_t bit_reverse16(std::uint32_t x) {
  const auto& table = stream_byte_reversal.reversed;
  return (static_cast<std::uint32_t>(table[x & 0xFFu]) << 8) | table[(x >> 8) & 0xFFu];
}

// Out of the common path: the first settled bit, then more follow bits than
// fit in one write (its opposite, any number of them), then the other
// settled bits.
std::int32_t arith_emit_long_follow_run(ArithCoder* coder, std::uint32_t settled, std::int32_t count) {
  const std::uint32_t first = settled & 1;
  if (stream_write_bits(coder->stream, first, 1) < 0) return -1;
  const std::uint32_t follow = first ^ 1;
  while (coder->pending > 0) {
    const std::int32_t run = coder->pending < STREAM_MAX_BIT_RUN ? coder->pending : STREAM_MAX_BIT_RUN;
    if (stream_write_bits(coder->stream, follow != 0 ? (1u << run) - 1 : 0u, run) < 0) return -1;
    coder->pending -= run;
  }
  return stream_write_bits(coder->stream, settled >> 1, count - 1);
}

// The bits of a step, put together without tests on them: the first settled
// bit, the follow bits waiting (none when there are none) and the other
// settled bits; a step that settles no bit writes nothing and keeps its
// follow bits waiting. Whether a step settles bits, and how many follow, is
// as good as random, and a branch on it would be mispredicted half of the
// time.
struct EncodeBits {
  std::uint32_t settled;        // the k settled bits, the first in bit 0
  std::int32_t follows;         // follow bits that go out now
  std::int32_t count;           // bits written in all, or more than one write takes
  std::int32_t pending_after;   // follow bits waiting after the step
};

inline EncodeBits arith_encode_bits(const ArithCoder* coder, std::int32_t low, ArithRenormalisation r) {
  const std::uint32_t settled = bit_reverse16(static_cast<std::uint32_t>(low)) & ((1u << r.half_steps) - 1);
  // The follow bits that go out now: all that wait once a bit is settled.
  const std::int32_t follows = coder->pending & -static_cast<std::int32_t>(r.half_steps > 0);
  const std::int32_t quarter_steps = arith_doublings(r) - r.half_steps;
  return {settled, follows, r.half_steps + follows, coder->pending - follows + quarter_steps};
}

inline std::uint32_t arith_packed_bits(EncodeBits b) {
  const std::uint32_t first = b.settled & 1;
  const std::uint32_t follow = ((1u << b.follows) - 1) & (0u - (first ^ 1u));
  return first | (follow << 1) | ((b.settled >> 1) << (b.follows + 1));
}

// The step where the stream may have to write its buffer out first, or with
// more follow bits than one write takes. Kept apart, so that the common step
// needs none of the registers and stack these paths take.
[[gnu::noinline]] std::int32_t arith_encode_doubling_at_boundary(ArithCoder* coder, ArithNarrowed narrowed) {
  const ArithRenormalisation r = arith_renormalisation(narrowed.low, narrowed.high);
  const EncodeBits b = arith_encode_bits(coder, narrowed.low, r);
  if (b.count <= STREAM_MAX_BIT_RUN) {
    if (stream_write_bits(coder->stream, arith_packed_bits(b), b.count) < 0) return -1;
  } else if (arith_emit_long_follow_run(coder, b.settled, r.half_steps) < 0) {
    return -1;
  }
  coder->pending = b.pending_after;
  arith_store_doubled(coder, narrowed, r);
  return 0;
}

}  // namespace

// Works on the narrowed interval and stores it only once the step is
// complete, so a failed write leaves the interval as it was before the call.
std::int32_t arith_encode_doubling(ArithCoder* coder, std::int32_t low, std::int32_t high) {
  const ArithNarrowed narrowed{low, high, 0};
  const ArithRenormalisation r = arith_renormalisation(narrowed.low, narrowed.high);
  const EncodeBits b = arith_encode_bits(coder, narrowed.low, r);
  if (b.count > STREAM_MAX_BIT_RUN || !stream_bits_fit_for_write(coder->stream)) {
    return arith_encode_doubling_at_boundary(coder, narrowed);
  }
  stream_write_bits_in_buffer(coder->stream, arith_packed_bits(b), b.count);
  coder->pending = b.pending_after;
  arith_store_doubled(coder, narrowed, r);
  return 0;
}

// One more follow bit than is waiting: two bits (the chosen one and its
// opposite) pin down a quarter that lies inside the final interval, whatever
// bits the decoder reads after them; the 14 zero bits are those bits, so the
// decoder's last doubling still finds data.
std::int32_t arith_finish_encode(ArithCoder* coder) {
  ++coder->pending;
  if (arith_emit_bit(coder, coder->low >= ARITH_FIRST_QUARTER ? 1 : 0) < 0) return -1;
  for (std::int32_t i = 0; i < ARITH_END_PADDING_BITS; ++i) {
    if (stream_write_bit(coder->stream, 0) < 0) return -1;
  }
  stream_bit_finish(coder->stream);
  return 0;
}

std::int32_t arith_begin_decode(ArithCoder* coder, FileStream* stream) {
  if (stream == nullptr) return -1;
  arith_begin(coder, stream);
  coder->offset = stream_read_bits_first_high(stream, ARITH_CODE_BITS);
  return coder->offset < 0 ? -1 : 0;
}

// arith_decode's step through the stream's bit-by-bit read, which asks the
// file for more when the buffer runs out.
std::int32_t arith_decode_at_boundary(ArithCoder* coder, std::int32_t low, std::int32_t high, std::int32_t cut) {
  const ArithNarrowed narrowed{low, high, cut};
  const ArithRenormalisation r = arith_renormalisation(narrowed.low, narrowed.high);
  const std::int32_t bits = stream_read_bits_first_high(coder->stream, arith_doublings(r));
  if (bits < 0) return -1;
  const std::uint32_t offset = arith_shifted(coder->offset - narrowed.cut, r);
  arith_store_doubled(coder, narrowed, r);
  coder->offset = static_cast<std::int32_t>(offset | static_cast<std::uint32_t>(bits));
  return 0;
}

std::int32_t arith_finish_decode(ArithCoder* coder) {
  stream_bit_finish(coder->stream);
  return 0;
}

#include "coding/arith_coder.h"

#include <bit>
#include <cassert>

namespace quendril {

// The start that both directions share: `stream` bound, its bit access
// starting at the next whole byte, and the full code interval [0, 65535].
static void arith_begin(ArithCoder* coder, ByteStream* stream) {
  coder->stream = stream;
  stream_bit_reset(stream);
  coder->low = 0;
  coder->width = ARITH_TOP_VALUE + 1;
}

namespace {

// A waiting run of follow bits this long is parked out of `unsent`.
constexpr std::int32_t ARITH_PARK_BITS = 16;

// The n lowest bits set (n up to 64).
inline std::uint64_t low_mask(std::int32_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// The 32 bits of x in the opposite order: the stream takes the first bit into
// bit 0, and the coder's first bit is its most significant one.
inline std::uint32_t bit_reverse32(std::uint32_t x) {
  const auto& table = stream_byte_reversal.reversed;
  return (static_cast<std::uint32_t>(table[x & 0xFFu]) << 24) |
         (static_cast<std::uint32_t>(table[(x >> 8) & 0xFFu]) << 16) |
         (static_cast<std::uint32_t>(table[(x >> 16) & 0xFFu]) << 8) | table[x >> 24];
}

// The 64 bits of x in the opposite order: bytes swapped, then the halves,
// quarters and bits of every byte.
inline std::uint64_t bit_reverse64(std::uint64_t x) {
  x = __builtin_bswap64(x);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
  x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
  return ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
}

// The `count` lowest bits of `bits`, the highest first.
std::int32_t send_high_first(ByteStream* stream, std::uint64_t bits, std::int32_t count) {
  while (count > 0) {
    const std::int32_t run = count < STREAM_MAX_BIT_RUN ? count : STREAM_MAX_BIT_RUN;
    count -= run;
    const auto piece = static_cast<std::uint32_t>(bits >> count) & ((1u << run) - 1);
    if (stream_write_bits(stream, bit_reverse32(piece) >> (32 - run), run) < 0) return -1;
  }
  return 0;
}

// `first`, then `length` - 1 times its opposite: a run of follow bits, settled.
std::int32_t send_run(ByteStream* stream, std::uint32_t first, std::int32_t length) {
  if (stream_write_bits(stream, first, 1) < 0) return -1;
  const std::uint32_t follow = first ^ 1u;
  for (std::int32_t left = length - 1; left > 0;) {
    const std::int32_t run = left < STREAM_MAX_BIT_RUN ? left : STREAM_MAX_BIT_RUN;
    if (stream_write_bits(stream, follow != 0 ? (1u << run) - 1 : 0u, run) < 0) return -1;
    left -= run;
  }
  return 0;
}

// The encoder's bits not yet handed over, as a step leaves them.
struct Unsent {
  std::uint64_t bits;   // as ArithCoder::unsent
  std::int32_t count;   // as ArithCoder::unsent_bits
  std::int32_t parked;  // as ArithCoder::parked
};

// Hands every final bit of `u` to the stream, in order, keeping only the
// waiting run that a carry may still turn over (see arith_encode). Gives 0,
// or -1 at the first bit that the stream cannot take.
std::int32_t send_final_bits(ByteStream* stream, Unsent* u) {
  if (u->parked > 0) {
    const std::uint64_t held = (u->bits >> 16) & low_mask(u->count);
    if (((u->bits >> (16 + u->count)) & 1) != 0) {
      // A carry ran through the held 1s into the run: 0111..1 became 1000..0.
      if (send_run(stream, 1, u->parked) < 0) return -1;
      u->bits &= low_mask(16 + u->count);
    } else if ((u->bits & ARITH_CARRY_MAY_COME) == 0 || held != low_mask(u->count)) {
      // No carry can reach the run any more: none may come, or a 0 below it
      // would stop it.
      if (send_run(stream, 0, u->parked) < 0) return -1;
    } else {
      // Still 1s down to the interval: the held bits lengthen the run.
      u->parked += u->count;
      u->count = 0;
      u->bits &= 0xFFFFu;
      return 0;
    }
    u->parked = 0;
  }
  const std::uint64_t held = u->bits >> 16;
  const std::int32_t waiting = (u->bits & ARITH_CARRY_MAY_COME) != 0 ? std::countr_one(held) + 1 : 0;
  assert(waiting <= u->count);
  if (send_high_first(stream, held >> waiting, u->count - waiting) < 0) return -1;
  u->count = waiting;
  u->bits &= low_mask(16 + waiting);
  return 0;
}

// The bits held that send the next step's to the stream: ARITH_SEND_BITS
// while the stream's buffer has room for ARITH_SURE_ROOM_BITS (see
// arith_encoder_sure_of_room), fewer when it has less, and at most one more
// than its room, so that the step whose bits reach past it hands them over
// itself; every step's while a run is parked, whose bits may settle in any
// step.
std::int32_t send_at(const ArithCoder* coder) {
  if (coder->parked > 0) return 1;
  const ByteStream* stream = coder->stream;
  const std::int32_t room = (STREAM_BUFFER_SIZE - stream->used) * 8 - stream->bit_index;
  if (room >= ARITH_SURE_ROOM_BITS) return ARITH_SEND_BITS;
  return room < ARITH_SEND_BITS - 1 ? room + 1 : ARITH_SEND_BITS - 1;
}

}  // namespace

std::int32_t arith_begin_encode(ArithCoder* coder, ByteStream* stream) {
  if (stream == nullptr) return -1;
  arith_begin(coder, stream);
  coder->unsent = 0;
  coder->unsent_bits = 0;
  coder->parked = 0;
  coder->send_at = send_at(coder);
  return 0;
}

std::int32_t arith_encode_sending(ArithCoder* coder, std::uint64_t unsent, std::int32_t unsent_bits,
                                  std::int32_t width) {
  if (coder->parked == 0 && coder->stream->used <= STREAM_BUFFER_SIZE - 8) {
    // The common case: no run parked, and room for the two writes of up to
    // 47 bits without a flush.
    const std::uint64_t held = unsent >> 16;
    const std::int32_t waiting = (unsent & ARITH_CARRY_MAY_COME) != 0 ? std::countr_one(held) + 1 : 0;
    if (waiting < ARITH_PARK_BITS) {
      const std::int32_t settled = unsent_bits - waiting;
      // The settled bits, the oldest in bit 0 (shifted twice: `settled` may be 0).
      const std::uint64_t bits = (bit_reverse64(held >> waiting) >> 1) >> (63 - settled);
      const std::int32_t first = settled < STREAM_MAX_BIT_RUN ? settled : STREAM_MAX_BIT_RUN;
      stream_write_bits_in_buffer(coder->stream, static_cast<std::uint32_t>(bits) & ((1u << first) - 1), first);
      stream_write_bits_in_buffer(coder->stream, static_cast<std::uint32_t>(bits >> first), settled - first);
      coder->unsent = unsent & low_mask(16 + waiting);
      coder->unsent_bits = waiting;
      coder->width = width;
      coder->send_at = send_at(coder);
      return 0;
    }
  }
  Unsent u{unsent, unsent_bits, coder->parked};
  if (send_final_bits(coder->stream, &u) < 0) return -1;
  if (u.count >= ARITH_PARK_BITS) {
    // The held bits are the waiting run, 0 and then 1s: counted instead.
    u.parked = u.count;
    u.count = 0;
    u.bits &= 0xFFFFu;
  }
  coder->unsent = u.bits;
  coder->unsent_bits = u.count;
  coder->parked = u.parked;
  coder->width = width;
  coder->send_at = send_at(coder);
  return 0;
}

std::int32_t arith_encode_flush(ArithCoder* coder) {
  return arith_encode_sending(coder, coder->unsent, coder->unsent_bits, coder->width);
}

// One more follow bit than is waiting: two bits (the chosen one and its
// opposite) pin down a quarter that lies inside the final interval, whatever
// bits the decoder reads after them; the 14 zero bits are those bits, so the
// decoder's last doubling still finds data. The final bits held go first;
// what then waits is a run of follow bits.
std::int32_t arith_finish_encode(ArithCoder* coder) {
  ByteStream* stream = coder->stream;
  Unsent u{coder->unsent, coder->unsent_bits, coder->parked};
  if (send_final_bits(stream, &u) < 0) return -1;
  const std::int32_t follows = u.parked + u.count + 1;
  const std::uint32_t bit = (u.bits & 0x7FFFu) >= ARITH_FIRST_QUARTER ? 1 : 0;
  if (send_run(stream, bit, follows + 1) < 0) return -1;
  for (std::int32_t i = 0; i < ARITH_END_PADDING_BITS; ++i) {
    if (stream_write_bit(stream, 0) < 0) return -1;
  }
  stream_bit_finish(stream);
  return 0;
}

std::int32_t arith_begin_decode(ArithCoder* coder, ByteStream* stream) {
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

}  // namespace quendril

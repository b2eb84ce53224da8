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

// Both bounds come from the interval before the step and are returned rather
// than stored, so that a step that fails can leave the coder as it was.
static inline void arith_narrow(const ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high, std::int32_t total,
                         std::int32_t* low, std::int32_t* high) {
  const std::int32_t width = coder->high - coder->low + 1;
  *high = coder->low + (width * cum_high) / total - 1;
  *low = coder->low + (width * cum_low) / total;
}

std::int32_t arith_begin_encode(ArithCoder* coder, FileStream* stream) {
  if (stream == nullptr) return -1;
  coder->stream = stream;
  stream_bit_reset(stream);
  coder->low = 0;
  coder->high = ARITH_TOP_VALUE;
  coder->pending = 0;
  return 0;
}

// Works on local bounds and stores them only once the step is complete, so a
// failed write leaves the interval as it was before the call.
std::int32_t arith_encode(ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high, std::int32_t total) {
  std::int32_t low;
  std::int32_t high;
  arith_narrow(coder, cum_low, cum_high, total, &low, &high);
  for (;;) {
    if (high < ARITH_HALF) {
      if (arith_emit_bit(coder, 0) < 0) return -1;
    } else if (low >= ARITH_HALF) {
      if (arith_emit_bit(coder, 1) < 0) return -1;
      low -= ARITH_HALF;
      high -= ARITH_HALF;
    } else if (low >= ARITH_FIRST_QUARTER && high < ARITH_THIRD_QUARTER) {
      ++coder->pending;
      low -= ARITH_FIRST_QUARTER;
      high -= ARITH_FIRST_QUARTER;
    } else {
      coder->low = low;
      coder->high = high;
      return 0;
    }
    low = 2 * low;
    high = 2 * high + 1;
  }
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
  coder->stream = stream;
  stream_bit_reset(stream);
  coder->low = 0;
  coder->high = ARITH_TOP_VALUE;
  coder->value = 0;
  for (std::int32_t i = 0; i < ARITH_CODE_BITS; ++i) {
    const std::int32_t bit = stream_read_bit(stream);
    if (bit < 0) return -1;
    coder->value = 2 * coder->value + bit;
  }
  return 0;
}

// Mirrors arith_encode step for step, with `value` moved along with the
// interval; the state is stored only after the last bit has been read.
std::int32_t arith_decode(ArithCoder* coder, std::int32_t cum_low, std::int32_t cum_high, std::int32_t total) {
  std::int32_t low;
  std::int32_t high;
  std::int32_t value = coder->value;
  arith_narrow(coder, cum_low, cum_high, total, &low, &high);
  for (;;) {
    if (high < ARITH_HALF) {
      // lower half: nothing to take away
    } else if (low >= ARITH_HALF) {
      value -= ARITH_HALF;
      low -= ARITH_HALF;
      high -= ARITH_HALF;
    } else if (low >= ARITH_FIRST_QUARTER && high < ARITH_THIRD_QUARTER) {
      value -= ARITH_FIRST_QUARTER;
      low -= ARITH_FIRST_QUARTER;
      high -= ARITH_FIRST_QUARTER;
    } else {
      coder->low = low;
      coder->high = high;
      coder->value = value;
      return 0;
    }
    const std::int32_t bit = stream_read_bit(coder->stream);
    if (bit < 0) return -1;
    low = 2 * low;
    high = 2 * high + 1;
    value = 2 * value + bit;
  }
}

std::int32_t arith_finish_decode(ArithCoder* coder) {
  stream_bit_finish(coder->stream);
  return 0;
}

// Binary arithmetic coder with 16-bit code values (renormalisation by halves
// and quarters, pending follow bits). It holds no statistics: for every step
// the model names the interval [cum_low, cum_high) of a total that the outcome
// owns. The bits go to, and come from, a FileStream, least significant bit of
// each byte first; the layout of those bits is part of the QND file format.
#pragma once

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

// A small deterministic random source for tests: the same seed gives the
// same sequence on every machine, so a failing case can be run again.
#pragma once

#include <cstdint>

struct Lcg {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// The recent successors of one context (one value of the previous byte), with
// a count per distinct byte in a list whose order is part of the file format.
#pragma once

#include <cstdint>

inline constexpr std::int32_t SUCCESSOR_MAX_CAPACITY = 80;

struct SuccessorList {
  std::uint8_t ring[SUCCESSOR_MAX_CAPACITY];    // successors held, circular
  std::int32_t fill;                            // successors held; the coding total
  std::int32_t next;                            // where the next goes; the oldest once full
  std::int32_t capacity;                        // 64 (version 1.1) or 80 (version 2.0)
  std::uint8_t symbols[SUCCESSOR_MAX_CAPACITY]; // distinct successors, in list order
  std::int8_t counts[SUCCESSOR_MAX_CAPACITY];   // occurrences of each in ring
  std::int32_t distinct;                        // entries in use of symbols/counts
};

// The 256 lists of a model fill exactly one 64 KB block.
static_assert(sizeof(SuccessorList) == 256, "a SuccessorList is 256 bytes");

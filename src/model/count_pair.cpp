/*
 * Shrinks a decision's counts, rounding up so 1 stays 1.
 */
#include "model/count_pair.h"

void count_pair_halve(std::int32_t* pair) {
  pair[0] = (pair[0] + 1) / 2;
  pair[1] = (pair[1] + 1) / 2;
}

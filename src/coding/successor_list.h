// The recent successors of one context (one value of the previous byte), with
// a count per distinct byte in a list whose order is part of the file format.
//
// A held byte owns [low, low + count) of the total `fill`, low being the sum
// of the counts of the entries before it in the list, so encoder and decoder
// must keep their lists in exactly the same order. Order rules: a new byte is
// appended at the end; a byte whose last occurrence leaves the ring is
// replaced in its place by the last entry. The total is at most 80.
//
// Use per byte x after the previous byte p: encode a hit (count > 0 from
// successors_lookup in p's list) with `fill` as the total; decode a hit with
// the coder's target for `fill` and successors_find; after every byte coded
// in byte mode, hit or miss, successors_add(x) to p's list.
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

// Empties the list and sets its capacity, which the caller keeps in
// 1..SUCCESSOR_MAX_CAPACITY. The byte arrays are not cleared; only entries in
// use are ever read.
void successors_reset(SuccessorList* list, std::int32_t capacity);

// Records `symbol` (0..255) as the newest successor; once `capacity` are
// held, the oldest leaves first (so a byte that occurred only once and both
// leaves and comes back moves to the end of the list). Gives 0, or -1 for a
// symbol outside 0..255 (negative ones included), changing nothing.
std::int32_t successors_add(SuccessorList* list, std::int32_t symbol);

// The count of `symbol` with its interval in *low, *high. Gives 0 when the
// symbol is not held or is outside 0..255; the outputs then carry no meaning
// (they may be left unwritten) and the caller does not use them.
std::int32_t successors_lookup(const SuccessorList* list, std::int32_t symbol, std::int32_t* low, std::int32_t* high);

// The byte whose interval [*low, *high) holds `target`. Gives -1 when the
// target is negative or not below `fill` (an empty list rejects every target;
// only damaged coded data leads there), and then writes neither output.
std::int32_t successors_find(const SuccessorList* list, std::int32_t target, std::int32_t* low, std::int32_t* high);

// The same operations by entry (a place in the pair list), for a model that
// looks a byte up and then adds it, so that its list is searched once for it.

// The entry holding `symbol` (0..255, which the caller guarantees), or
// `distinct` when the list does not hold it.
std::int32_t successors_entry(const SuccessorList* list, std::int32_t symbol);

// The count of entry `entry` (below `distinct`) with its interval in *low,
// *high: successors_lookup of the byte the entry holds.
std::int32_t successors_interval(const SuccessorList* list, std::int32_t entry, std::int32_t* low, std::int32_t* high);

// successors_find, giving the entry instead of its byte (`symbols`[entry]);
// -1 for a target outside [0, fill).
std::int32_t successors_find_entry(const SuccessorList* list, std::int32_t target, std::int32_t* low,
                                   std::int32_t* high);

// successors_add of `symbol` (0..255, which the caller guarantees) whose
// entry (successors_entry) the caller has just found and not changed since.
void successors_add_entry(SuccessorList* list, std::int32_t symbol, std::int32_t entry);

// Pair list: entries 0 .. *distinct - 1 of `symbols` and `counts`, each byte
// at most once and each count at least 1. A byte is found by scanning from
// entry 0 upwards.

// Adds 1 to the count of `symbol`, or appends it with count 1 at the end
// (entry *distinct, which the caller keeps below the array size).
void pairs_add_one(std::int32_t symbol, std::uint8_t* symbols, std::int8_t* counts, std::int32_t* distinct);

// Takes 1 from the count of `symbol`, which the caller guarantees is in the
// list; an entry whose count runs out is replaced by the last entry, every
// other entry keeping its place.
void pairs_remove_one(std::int32_t symbol, std::uint8_t* symbols, std::int8_t* counts, std::int32_t* distinct);

// The count of `symbol`, with the sum of the counts before its entry in *low;
// 0 when absent, and then *low is not written.
std::int32_t pairs_lookup(std::int32_t symbol, const std::uint8_t* symbols, const std::int8_t* counts,
                          std::int32_t distinct, std::int32_t* low);

// The byte (0..255) whose interval [*low, *high) holds `target`. Checks no
// bound: the caller guarantees 0 <= target < the sum of the counts.
std::int32_t pairs_find(std::int32_t target, const std::uint8_t* symbols, const std::int8_t* counts,
                        std::int32_t* low, std::int32_t* high);

// A 64-bit FNV-1a hash of bytes, continued from `hash` (CONTENT_HASH_START
// for the first bytes). -R hashes what it read of each file with it, to
// compare the file with what it holds when read again.
#pragma once

#include <cstdint>

namespace quendril {

inline constexpr std::uint64_t CONTENT_HASH_START = 0xCBF29CE484222325u;
inline std::uint64_t content_hash_bytes(std::uint64_t hash, const std::uint8_t* data, std::int64_t size) {
  for (std::int64_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3u;
  return hash;
}

}  // namespace quendril

/*
 * Folds the data into one 64-bit state, eight bytes at a time, then a last word holding the 0 to 7
 * leftover bytes.
 */
#include "core/checksum.h"

#include <cstring>

uint64_t Checksum(std::string_view data) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  // The size enters the seed because zero padding alone would not tell "a" from "a\0".
  uint64_t h = 0x243f6a8885a308d3ull ^ (data.size() * kMul);
  auto mix = [&h](uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  };
  size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, data.data() + i, 8);
    mix(w);
  }
  uint64_t tail = 0;
  if (i < data.size()) std::memcpy(&tail, data.data() + i, data.size() - i);
  mix(tail);
  return h;
}

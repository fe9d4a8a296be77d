// The nodelist index file: its records and its tree, encoded and decoded as
// pure functions over bytes.
//
// Layout (all numbers 32-bit little-endian):
//   0            4        signature 0xFEDA2054
//   4            4        entry count N
//   8            N x 520  the NodelistEntry records, in configuration order
//   8 + N x 520  rest     the tree: the encoding of the root list
// A list is encoded as the number k of its elements, their k values, then the
// children list of each of them in the same order (an empty list is a 0).
#ifndef BRAVIK_ADDRESS_NODELIST_INDEX_H_
#define BRAVIK_ADDRESS_NODELIST_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "address/nodelist_compile.h"

inline constexpr uint32_t kIndexSignature = 0xFEDA2054;
inline constexpr size_t kIndexHeaderSize = 8;  // signature and count
inline constexpr size_t kEntrySize = 520;
inline constexpr size_t kEntryPathSize = 512;    // NUL-padded; at most 511 characters
inline constexpr size_t kEntryTimeOffset = 512;  // modification time, unsigned 32-bit
inline constexpr size_t kEntryZoneOffset = 516;  // default zone, 0 = none

// One configured nodelist, as stored in the index file.
struct NodelistEntry {
  std::string path;          // the file found, at most kEntryPathSize - 1 bytes
  uint32_t mtime = 0;        // last modification, seconds since 1970
  uint32_t defaultZone = 0;  // 0 = none
};

// The 520 bytes of an entry.
void EncodeEntry(const NodelistEntry& entry, uint8_t out[kEntrySize]);
// Signature, count and all entries: the bytes at the start of a current index.
std::string EncodeIndexHeader(const std::vector<NodelistEntry>& entries);
// The tree words as little-endian bytes.
std::string EncodeTreeBytes(const std::vector<uint32_t>& words);

// The loaded tree in one array of slots. Each list is a run of slots closed
// by one whose value is kElemDeleted; every element's `children` is the
// index of its own list (possibly just the closing slot). The root list
// starts at slot 0.
struct IndexSlot {
  uint32_t value;
  uint32_t children;
};

class IndexTree {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr uint32_t kRootList = 0;

  // Decodes the tree from the bytes behind the index header. False when the
  // bytes are not a sound tree: a count running past the end, an element with
  // the closing value, or lists nested deeper than zone, net, node, point.
  // Bytes behind the tree are not looked at.
  bool Decode(const uint8_t* data, size_t size);
  void Clear() {
    slots_.clear();
    longLists_.clear();
    byNumber_.clear();
  }
  bool empty() const { return slots_.empty(); }

  // The first element of a list whose number equals the low 16 bits of
  // `number`; kNone when list is kNone or nothing matches. A binary search
  // in lists longer than kShortList, a scan in the others.
  uint32_t Find(uint32_t list, uint32_t number) const;
  static constexpr uint32_t kShortList = 16;

  uint32_t value(uint32_t slot) const { return slots_[slot].value; }
  uint32_t children(uint32_t slot) const { return slots_[slot].children; }
  bool IsEnd(uint32_t slot) const { return slots_[slot].value == kElemDeleted; }
  size_t size() const { return slots_.size(); }

 private:
  bool DecodeList(const uint8_t* data, size_t words, size_t& pos, int depth, uint32_t& list);
  struct LongList;
  void SortLongList(LongList& l) const;
  uint32_t FindSorted(const LongList& l, uint32_t number) const;

  // A list of more than kShortList elements. Its slots are put into
  // byNumber_ from `offset` on, ordered by number and, for equal numbers, by
  // position, when it is first searched: a start-up that looks nothing up
  // sorts nothing, and a run sorts only the lists it uses.
  struct LongList {
    uint32_t start;
    uint32_t count;
    uint32_t offset;  // kNone until sorted
  };
  std::vector<IndexSlot> slots_;
  mutable std::vector<LongList> longLists_;  // ordered by start
  mutable std::vector<uint32_t> byNumber_;
};

#endif  // BRAVIK_ADDRESS_NODELIST_INDEX_H_

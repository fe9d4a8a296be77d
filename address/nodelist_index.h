// The nodelist index file: its records and its tree, encoded and decoded as
// pure functions over bytes.
//
// Layout (all numbers 32-bit little-endian):
//   0            4        signature kIndexSignature
//   4            4        entry count N
//   8            N x 520  the NodelistEntry records, in configuration order
//   8 + N x 520  rest     the tree: the loaded tree's slots as they stand in
//                         memory, (value, children) pairs, to the end of the file
// The slots are in the order that decoding the list encoding gives them: the
// root list first, then for each element in turn its children list and,
// before the next element's, everything below it. An index is loaded by
// mapping the file and checking that its slots have exactly that shape.
//
// The list encoding (the index of the 0xFEDA2054 signature, and the tests'
// way of writing a tree): a list is the number k of its elements, their k
// values, then the children list of each of them in the same order (an empty
// list is a 0).
#ifndef BRAVIK_ADDRESS_NODELIST_INDEX_H_
#define BRAVIK_ADDRESS_NODELIST_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "address/nodelist_compile.h"
#include "core/mapped_file.h"

// The signature of an index whose tree is stored as slots; an index with the
// list encoding's 0xFEDA2054 is of an older version and is rebuilt.
inline constexpr uint32_t kIndexSignature = 0xFEDA2055;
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
static_assert(sizeof(IndexSlot) == 8, "an index slot is two 32-bit words in the file");
inline constexpr size_t kSlotSize = sizeof(IndexSlot);

// The slots of a compiled tree, in the index file's order (deleted elements
// and their children left out).
void BuildSlots(const CompileTree& tree, std::vector<IndexSlot>& slots);

class IndexTree {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr uint32_t kRootList = 0;

  // Decodes the tree from the bytes behind the index header. False when the
  // bytes are not a sound tree: a count running past the end, an element with
  // the closing value, or lists nested deeper than zone, net, node, point.
  // Bytes behind the tree are not looked at.
  bool Decode(const uint8_t* data, size_t size);
  // Takes the slots of a compile (BuildSlots). False, with the tree left
  // empty, when they are not a sound tree.
  bool Adopt(std::vector<IndexSlot> slots);
  // Uses the slots stored in a mapped index file from `offset` to its end,
  // in place. False, with the tree left empty, unless they are exactly the
  // slots of a sound tree: a list that runs off the end, a children index
  // out of the order, a point with points, slots behind the tree.
  bool Attach(MappedFile map, size_t offset);
  void Clear();
  bool empty() const { return count_ == 0; }

  // The first element of a list whose number equals the low 16 bits of
  // `number`; kNone when list is kNone or nothing matches. A binary search
  // in lists longer than kShortList, a scan in the others.
  uint32_t Find(uint32_t list, uint32_t number) const;
  static constexpr uint32_t kShortList = 16;

  uint32_t value(uint32_t slot) const { return slots_[slot].value; }
  uint32_t children(uint32_t slot) const { return slots_[slot].children; }
  bool IsEnd(uint32_t slot) const { return slots_[slot].value == kElemDeleted; }
  size_t size() const { return count_; }

 private:
  bool DecodeList(const uint8_t* data, size_t words, size_t& pos, int depth, uint32_t& list);
  bool Check();
  bool CheckList(uint32_t start, int depth, uint32_t& next);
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
  const IndexSlot* slots_ = nullptr;  // owned_ or the mapped file
  uint32_t count_ = 0;
  std::vector<IndexSlot> owned_;
  MappedFile map_;
  mutable std::vector<LongList> longLists_;  // ordered by start
  mutable std::vector<uint32_t> byNumber_;
};

#endif  // BRAVIK_ADDRESS_NODELIST_INDEX_H_

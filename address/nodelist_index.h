// The nodelist index file: its records and its tree, and the loaded tree that
// the lookups read, in memory or in place in the mapped file.
//
// Layout (all numbers 32-bit little-endian):
//   0            4        signature kIndexSignature
//   4            4        entry count N
//   8            N x 520  the NodelistEntry records, in configuration order
//   8 + N x 520  12       the tree's counts: R zones, K elements with a
//                         children list (zones, nets and nodes), E elements
//   then         E x 4    the element values, level by level: the zones, the
//                         nets of the first zone, of the second, ..., the
//                         nodes of the first net, ..., the points
//   then   (K + 1) x 4    starts: the children of element i are the elements
//                         starts[i] to starts[i + 1] - 1; starts[K] = E
// Deleted elements are left out; every list keeps its nodelist order. This
// is the loaded tree as it stands in memory: a start maps the file and uses
// it in place, after checking only the starts (a few words per net and node).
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

// The signature of an index whose tree is stored level by level; an index of
// an older version (0xFEDA2054: the list encoding, 0xFEDA2055: slots) is
// rebuilt.
inline constexpr uint32_t kIndexSignature = 0xFEDA2056;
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

// The loaded tree: the element values level by level and, for each zone,
// net and node, where its children start (see the file layout above).
// Elements are numbered by their place among the values.
struct IndexList {
  uint32_t begin = 0;
  uint32_t end = 0;  // behind the last element
  bool empty() const { return begin == end; }
};

class IndexTree {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr size_t kCountsSize = 12;  // R, K, E in front of the values

  // Decodes the list encoding. False when the bytes are not a sound tree: a
  // count running past the end, an element with the closing value, or lists
  // nested deeper than zone, net, node, point. Bytes behind the tree are not
  // looked at.
  bool Decode(const uint8_t* data, size_t size);
  // Takes the tree of a compile.
  void Build(const CompileTree& tree);
  // The tree's part of the index file, in the order it is written: the
  // counts, the values, the starts.
  std::string CountBytes() const;
  std::string_view ValueBytes() const { return {reinterpret_cast<const char*>(values_), elems_ * size_t{4}}; }
  std::string_view StartBytes() const { return {reinterpret_cast<const char*>(starts_), (parents_ + size_t{1}) * 4}; }
  // Uses the tree stored in a mapped index file from `offset` to its end,
  // in place. False, with the tree left empty, unless the counts fit the
  // size exactly and the starts are those of a tree of zones, nets, nodes
  // and points.
  bool Attach(MappedFile map, size_t offset);
  // The same from bytes in memory, which are copied.
  bool Copy(const uint8_t* data, size_t size);
  void Clear();
  bool empty() const { return !loaded_; }  // no tree loaded

  IndexList root() const { return IndexList{0, zones_}; }
  IndexList children(uint32_t elem) const {
    return elem < parents_ ? IndexList{starts_[elem], starts_[elem + 1]} : IndexList{elems_, elems_};
  }
  uint32_t value(uint32_t elem) const { return values_[elem]; }
  size_t size() const { return elems_; }

  // The first element of a list whose number equals the low 16 bits of
  // `number`; kNone when nothing matches. A binary search in lists longer
  // than kShortList, a scan in the others.
  uint32_t Find(IndexList list, uint32_t number) const;
  static constexpr uint32_t kShortList = 16;

 private:
  bool Use(const uint8_t* tree, size_t size);
  bool CheckStarts() const;
  void Own(uint32_t zones, std::vector<uint32_t> values, std::vector<uint32_t> starts);
  uint32_t FindSorted(IndexList list, uint32_t number) const;

  const uint32_t* values_ = nullptr;  // in ownedValues_ or the mapped file
  const uint32_t* starts_ = nullptr;
  uint32_t zones_ = 0;
  uint32_t parents_ = 0;  // elements with a starts entry
  uint32_t elems_ = 0;
  bool loaded_ = false;  // a tree, perhaps without elements
  std::vector<uint32_t> ownedValues_;
  std::vector<uint32_t> ownedStarts_;
  MappedFile map_;

  // A list of more than kShortList elements gets its elements put into
  // byNumber_ from `offset` on, ordered by number and, for equal numbers, by
  // position, when it is first searched: a start-up that looks nothing up
  // sorts nothing, and a run sorts only the lists it uses.
  struct Sorted {
    uint32_t begin;
    uint32_t offset;
  };
  mutable std::vector<Sorted> sorted_;  // ordered by begin
  mutable std::vector<uint32_t> byNumber_;
};

#endif  // BRAVIK_ADDRESS_NODELIST_INDEX_H_

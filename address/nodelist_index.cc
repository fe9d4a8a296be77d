#include "address/nodelist_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/byte_order.h"

void EncodeEntry(const NodelistEntry& entry, uint8_t out[kEntrySize]) {
  std::memset(out, 0, kEntrySize);
  // The field stays NUL-terminated: out was cleared and the copy is shorter.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(out, entry.path.data(), std::min(entry.path.size(), kEntryPathSize - 1));
  PutLe32(out + kEntryTimeOffset, entry.mtime);
  PutLe32(out + kEntryZoneOffset, entry.defaultZone);
}

std::string EncodeIndexHeader(const std::vector<NodelistEntry>& entries) {
  std::string out(kIndexHeaderSize + entries.size() * kEntrySize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  PutLe32(p, kIndexSignature);
  PutLe32(p + 4, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    EncodeEntry(entries[i], p + kIndexHeaderSize + i * kEntrySize);
  }
  return out;
}

std::string EncodeTreeBytes(const std::vector<uint32_t>& words) {
  std::string out(words.size() * 4, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  for (size_t i = 0; i < words.size(); ++i) PutLe32(p + i * 4, words[i]);
  return out;
}

namespace {

// The children lists of the elements just put at slots [base, base + count)
// of the parent's list, in the same order, each followed by what is below it.
void BuildChildren(const CompileTree& tree, int32_t parent, uint32_t base, std::vector<IndexSlot>& slots) {
  uint32_t slot = base;
  for (int32_t i = tree.at(parent).firstChild; i != CompileTree::kNone; i = tree.at(i).next) {
    if (tree.at(i).value == kElemDeleted) continue;
    slots[slot].children = static_cast<uint32_t>(slots.size());
    const uint32_t childBase = static_cast<uint32_t>(slots.size());
    for (int32_t c = tree.at(i).firstChild; c != CompileTree::kNone; c = tree.at(c).next) {
      if (tree.at(c).value != kElemDeleted) slots.push_back(IndexSlot{tree.at(c).value, IndexTree::kNone});
    }
    slots.push_back(IndexSlot{kElemDeleted, IndexTree::kNone});
    BuildChildren(tree, i, childBase, slots);
    ++slot;
  }
}

}  // namespace

void BuildSlots(const CompileTree& tree, std::vector<IndexSlot>& slots) {
  slots.clear();
  slots.reserve(tree.size() * 2 + 1);
  for (int32_t c = tree.at(CompileTree::kRoot).firstChild; c != CompileTree::kNone; c = tree.at(c).next) {
    if (tree.at(c).value != kElemDeleted) slots.push_back(IndexSlot{tree.at(c).value, IndexTree::kNone});
  }
  slots.push_back(IndexSlot{kElemDeleted, IndexTree::kNone});
  BuildChildren(tree, CompileTree::kRoot, 0, slots);
}

// ---- IndexTree ------------------------------------------------------------------

namespace {
// Zones, nets, nodes, points: the lists below a point must be empty.
constexpr int kPointChildrenDepth = 4;
}  // namespace

void IndexTree::SortLongList(LongList& l) const {
  l.offset = static_cast<uint32_t>(byNumber_.size());
  for (uint32_t i = 0; i < l.count; ++i) byNumber_.push_back(l.start + i);
  // By number; stable, so that of a number given twice the first counts.
  // (Lists come mostly in order, which a merge sort passes quickly.)
  std::stable_sort(byNumber_.begin() + l.offset, byNumber_.end(), [this](uint32_t a, uint32_t b) {
    return ElemNumber(slots_[a].value) < ElemNumber(slots_[b].value);
  });
}

uint32_t IndexTree::FindSorted(const LongList& l, uint32_t number) const {
  const auto begin = byNumber_.begin() + l.offset;
  const auto end = begin + l.count;
  const uint32_t wanted = ElemNumber(number);
  auto hit = std::lower_bound(begin, end, wanted,
                              [this](uint32_t slot, uint32_t n) { return ElemNumber(slots_[slot].value) < n; });
  return hit != end && ElemNumber(slots_[*hit].value) == wanted ? *hit : kNone;
}

void IndexTree::Clear() {
  slots_ = nullptr;
  count_ = 0;
  owned_.clear();
  map_.Unmap();
  longLists_.clear();
  byNumber_.clear();
}

bool IndexTree::Decode(const uint8_t* data, size_t size) {
  Clear();
  const size_t words = size / 4;
  // Every word of the encoding becomes one slot (a count becomes the closing
  // slot of its list), so this is the only allocation.
  owned_.reserve(words);
  size_t pos = 0;
  uint32_t root = 0;
  if (words > kNone || !DecodeList(data, words, pos, 0, root)) {
    Clear();
    owned_.shrink_to_fit();
    return false;
  }
  slots_ = owned_.data();
  count_ = static_cast<uint32_t>(owned_.size());
  return true;
}

bool IndexTree::DecodeList(const uint8_t* data, size_t words, size_t& pos, int depth, uint32_t& list) {
  if (pos >= words) return false;
  const uint32_t count = GetLe32(data + pos * 4);
  ++pos;
  if (count > words - pos) return false;
  if (count != 0 && depth >= kPointChildrenDepth) return false;
  const size_t base = owned_.size();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = GetLe32(data + (pos + i) * 4);
    if (value == kElemDeleted) return false;
    owned_.push_back(IndexSlot{value, kNone});
  }
  owned_.push_back(IndexSlot{kElemDeleted, kNone});
  pos += count;
  if (count > kShortList) longLists_.push_back(LongList{static_cast<uint32_t>(base), count, kNone});
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t child = 0;
    if (!DecodeList(data, words, pos, depth + 1, child)) return false;
    owned_[base + i].children = child;
  }
  list = static_cast<uint32_t>(base);
  return true;
}

bool IndexTree::Adopt(std::vector<IndexSlot> slots) {
  Clear();
  owned_ = std::move(slots);
  if (owned_.size() >= kNone) {
    Clear();
    return false;
  }
  slots_ = owned_.data();
  count_ = static_cast<uint32_t>(owned_.size());
  return Check();
}

bool IndexTree::Attach(MappedFile map, size_t offset) {
  Clear();
  const size_t size = map.bytes().size();
  const auto* data = reinterpret_cast<const uint8_t*>(map.bytes().data());
  if (offset > size || (size - offset) % kSlotSize != 0 || (size - offset) / kSlotSize >= kNone) {
    return false;
  }
  const size_t count = (size - offset) / kSlotSize;
  if constexpr (std::endian::native == std::endian::little) {
    // The file's words are the slots as they stand in memory; the offset is
    // a multiple of 8 behind the page-aligned start.
    map_ = std::move(map);
    slots_ = reinterpret_cast<const IndexSlot*>(data + offset);
  } else {
    owned_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = data + offset + i * kSlotSize;
      owned_[i] = IndexSlot{GetLe32(p), GetLe32(p + 4)};
    }
    slots_ = owned_.data();
  }
  count_ = static_cast<uint32_t>(count);
  return Check();
}

// The slots must be exactly what decoding the list encoding of their tree
// gives: anything else is a damaged or foreign file.
bool IndexTree::Check() {
  uint32_t next = 0;
  if (count_ == 0 || !CheckList(kRootList, 0, next) || next != count_) {
    Clear();
    return false;
  }
  return true;
}

bool IndexTree::CheckList(uint32_t start, int depth, uint32_t& next) {
  uint32_t end = start;
  while (end < count_ && slots_[end].value != kElemDeleted) ++end;
  if (end >= count_ || slots_[end].children != kNone) return false;
  const uint32_t count = end - start;
  if (count != 0 && depth >= kPointChildrenDepth) return false;
  if (count > kShortList) longLists_.push_back(LongList{start, count, kNone});
  next = end + 1;
  for (uint32_t i = start; i < end; ++i) {
    if (slots_[i].children != next || !CheckList(next, depth + 1, next)) return false;
  }
  return true;
}

uint32_t IndexTree::Find(uint32_t list, uint32_t number) const {
  if (list == kNone || list >= count_) return kNone;
  // Nets of a zone and nodes of a big net are looked up for every address
  // a mask tests: long lists are searched, not scanned.
  auto longList = std::lower_bound(longLists_.begin(), longLists_.end(), list,
                                   [](const LongList& l, uint32_t s) { return l.start < s; });
  if (longList != longLists_.end() && longList->start == list) {
    if (longList->offset == kNone) SortLongList(*longList);
    return FindSorted(*longList, number);
  }
  for (uint32_t i = list; slots_[i].value != kElemDeleted; ++i) {
    if (ElemNumber(slots_[i].value) == ElemNumber(number)) return i;
  }
  return kNone;
}

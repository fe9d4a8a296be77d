#include "address/nodelist_index.h"

#include <algorithm>
#include <cstring>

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

bool IndexTree::Decode(const uint8_t* data, size_t size) {
  Clear();
  const size_t words = size / 4;
  // Every word of the encoding becomes one slot (a count becomes the closing
  // slot of its list), so this is the only allocation.
  slots_.reserve(words);
  size_t pos = 0;
  uint32_t root = 0;
  if (!DecodeList(data, words, pos, 0, root)) {
    Clear();
    slots_.shrink_to_fit();
    return false;
  }
  return true;
}

bool IndexTree::DecodeList(const uint8_t* data, size_t words, size_t& pos, int depth, uint32_t& list) {
  if (pos >= words) return false;
  const uint32_t count = GetLe32(data + pos * 4);
  ++pos;
  if (count > words - pos) return false;
  if (count != 0 && depth >= kPointChildrenDepth) return false;
  const size_t base = slots_.size();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = GetLe32(data + (pos + i) * 4);
    if (value == kElemDeleted) return false;
    slots_.push_back(IndexSlot{value, kNone});
  }
  slots_.push_back(IndexSlot{kElemDeleted, kNone});
  pos += count;
  if (count > kShortList) longLists_.push_back(LongList{static_cast<uint32_t>(base), count, kNone});
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t child = 0;
    if (!DecodeList(data, words, pos, depth + 1, child)) return false;
    slots_[base + i].children = child;
  }
  list = static_cast<uint32_t>(base);
  return true;
}

uint32_t IndexTree::Find(uint32_t list, uint32_t number) const {
  if (list == kNone || list >= slots_.size()) return kNone;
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

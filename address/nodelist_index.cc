#include "address/nodelist_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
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

// ---- IndexTree ------------------------------------------------------------------

// The tree's words are used in place in the mapped file, as they stand there.
static_assert(std::endian::native == std::endian::little, "the index file's words are little-endian");

namespace {

// Zones, nets, nodes, points: the lists below a point must be empty.
constexpr int kLevels = 4;
// Zones, nets and nodes have a starts entry.
constexpr int kParentLevels = kLevels - 1;
// Above this many elements a tree is refused: its numbers would not fit.
constexpr uint64_t kMaxElems = 0x3FFFFFFF;

// The list encoding, decoded into its levels: the values of each level in
// list order and, for the levels with children, each element's child count.
struct Levels {
  std::vector<uint32_t> values[kLevels];
  std::vector<uint32_t> childCounts[kParentLevels];
};

bool DecodeList(const uint8_t* data, size_t words, size_t& pos, int depth, Levels& levels, uint32_t& count) {
  if (pos >= words) return false;
  count = GetLe32(data + pos * 4);
  ++pos;
  if (count > words - pos) return false;
  if (count != 0 && depth >= kLevels) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t value = GetLe32(data + (pos + i) * 4);
    if (value == kElemDeleted) return false;
    levels.values[depth].push_back(value);
  }
  pos += count;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t children = 0;
    if (!DecodeList(data, words, pos, depth + 1, levels, children)) return false;
    if (depth < kParentLevels) levels.childCounts[depth].push_back(children);
  }
  return true;
}

}  // namespace

void IndexTree::Clear() {
  values_ = nullptr;
  starts_ = nullptr;
  zones_ = parents_ = elems_ = 0;
  loaded_ = false;
  ownedValues_.clear();
  ownedStarts_.clear();
  map_.Unmap();
  sorted_.clear();
  byNumber_.clear();
}

void IndexTree::Own(uint32_t zones, std::vector<uint32_t> values, std::vector<uint32_t> starts) {
  ownedValues_ = std::move(values);
  ownedStarts_ = std::move(starts);
  values_ = ownedValues_.data();
  starts_ = ownedStarts_.data();
  zones_ = zones;
  parents_ = static_cast<uint32_t>(ownedStarts_.size() - 1);
  elems_ = static_cast<uint32_t>(ownedValues_.size());
  loaded_ = true;
}

bool IndexTree::Decode(const uint8_t* data, size_t size) {
  Clear();
  const size_t words = size / 4;
  Levels levels;
  size_t pos = 0;
  uint32_t zones = 0;
  if (words > kMaxElems || !DecodeList(data, words, pos, 0, levels, zones)) return false;
  std::vector<uint32_t> values;
  std::vector<uint32_t> starts;
  for (const auto& level : levels.values) values.insert(values.end(), level.begin(), level.end());
  uint32_t next = zones;  // where the children of the next element start
  for (const auto& counts : levels.childCounts) {
    for (uint32_t n : counts) {
      starts.push_back(next);
      next += n;
    }
  }
  starts.push_back(next);
  Own(zones, std::move(values), std::move(starts));
  return true;
}

void IndexTree::Build(const CompileTree& tree) {
  Clear();
  std::vector<uint32_t> values;
  std::vector<uint32_t> starts;
  values.reserve(tree.size());
  starts.reserve(tree.size() + 1);
  // Level by level: the elements of one level are the children lists of the
  // level above, in its order.
  std::vector<int32_t> level;
  std::vector<int32_t> below;
  auto liveChildren = [&](int32_t parent, std::vector<int32_t>& out) {
    uint32_t n = 0;
    for (int32_t c = tree.at(parent).firstChild; c != CompileTree::kNone; c = tree.at(c).next) {
      if (tree.at(c).value == kElemDeleted) continue;
      out.push_back(c);
      ++n;
    }
    return n;
  };
  const uint32_t zones = liveChildren(CompileTree::kRoot, level);
  uint32_t next = zones;
  for (int depth = 0; depth < kLevels; ++depth) {
    below.clear();
    for (int32_t e : level) {
      values.push_back(tree.at(e).value);
      if (depth < kParentLevels) {
        starts.push_back(next);
        next += liveChildren(e, below);
      }
    }
    level.swap(below);
  }
  starts.push_back(next);
  Own(zones, std::move(values), std::move(starts));
}

std::string IndexTree::CountBytes() const {
  std::string out(kCountsSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  PutLe32(p, zones_);
  PutLe32(p + 4, parents_);
  PutLe32(p + 8, elems_);
  return out;
}

bool IndexTree::Attach(MappedFile map, size_t offset) {
  Clear();
  if (offset > map.bytes().size()) return false;
  map_ = std::move(map);
  return Use(reinterpret_cast<const uint8_t*>(map_.bytes().data()) + offset, map_.bytes().size() - offset);
}

bool IndexTree::Copy(const uint8_t* data, size_t size) {
  Clear();
  if (size % 4 != 0) return false;
  ownedValues_.resize(size / 4);
  if (size != 0) std::memcpy(ownedValues_.data(), data, size);
  return Use(reinterpret_cast<const uint8_t*>(ownedValues_.data()), size);
}

bool IndexTree::Use(const uint8_t* p, size_t size) {
  if (size < kCountsSize) {
    Clear();
    return false;
  }
  const uint64_t zones = GetLe32(p);
  const uint64_t parents = GetLe32(p + 4);
  const uint64_t elems = GetLe32(p + 8);
  if (zones > parents || parents > elems || elems > kMaxElems || size != kCountsSize + (elems + parents + 1) * 4) {
    Clear();
    return false;
  }
  // The words lie 4-aligned: the file's header is a multiple of 4 bytes long
  // behind the page-aligned start of the mapping.
  values_ = reinterpret_cast<const uint32_t*>(p + kCountsSize);
  starts_ = values_ + elems;
  zones_ = static_cast<uint32_t>(zones);
  parents_ = static_cast<uint32_t>(parents);
  elems_ = static_cast<uint32_t>(elems);
  loaded_ = true;
  if (!CheckStarts()) {
    Clear();
    return false;
  }
  return true;
}

// The starts must rise, and cut the elements into the four levels: the zones'
// children are exactly the nets, the nets' the nodes, the nodes' the points.
// The values are not looked at: any value is a number and a type.
bool IndexTree::CheckStarts() const {
  for (uint32_t i = 0; i < parents_; ++i) {
    if (starts_[i] > starts_[i + 1]) return false;
  }
  if (starts_[0] != zones_ || starts_[parents_] != elems_) return false;
  const uint32_t nodes = starts_[zones_];  // the first node; zones_ <= parents_
  return nodes <= parents_ && starts_[nodes] == parents_;
}

uint32_t IndexTree::FindSorted(IndexList list, uint32_t number) const {
  auto at = std::lower_bound(sorted_.begin(), sorted_.end(), list.begin,
                             [](const Sorted& s, uint32_t begin) { return s.begin < begin; });
  if (at == sorted_.end() || at->begin != list.begin) {
    const uint32_t offset = static_cast<uint32_t>(byNumber_.size());
    for (uint32_t i = list.begin; i < list.end; ++i) byNumber_.push_back(i);
    // By number; stable, so that of a number given twice the first counts.
    // (Lists come mostly in order, which a merge sort passes quickly.)
    std::stable_sort(byNumber_.begin() + offset, byNumber_.end(),
                     [this](uint32_t a, uint32_t b) { return ElemNumber(values_[a]) < ElemNumber(values_[b]); });
    at = sorted_.insert(at, Sorted{list.begin, offset});
  }
  const auto begin = byNumber_.begin() + at->offset;
  const auto end = begin + (list.end - list.begin);
  const uint32_t wanted = ElemNumber(number);
  auto hit =
      std::lower_bound(begin, end, wanted, [this](uint32_t elem, uint32_t n) { return ElemNumber(values_[elem]) < n; });
  return hit != end && ElemNumber(values_[*hit]) == wanted ? *hit : kNone;
}

uint32_t IndexTree::Find(IndexList list, uint32_t number) const {
  if (list.end > elems_ || list.begin >= list.end) return kNone;
  // Nets of a zone and nodes of a big net are looked up for every address
  // a mask tests: long lists are searched, not scanned.
  if (list.end - list.begin > kShortList) return FindSorted(list, number);
  for (uint32_t i = list.begin; i < list.end; ++i) {
    if (ElemNumber(values_[i]) == ElemNumber(number)) return i;
  }
  return kNone;
}

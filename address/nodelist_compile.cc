#include "address/nodelist_compile.h"

// ---- CompileTree --------------------------------------------------------------

void CompileTree::Clear() {
  elems_.clear();
  elems_.push_back(Elem{});  // the root
}

int32_t CompileTree::Append(int32_t parent, uint32_t value) {
  int32_t index = static_cast<int32_t>(elems_.size());
  elems_.push_back(Elem{value});
  Elem& p = at(parent);
  if (p.lastChild == kNone) {
    p.firstChild = index;
  } else {
    at(p.lastChild).next = index;
  }
  p.lastChild = index;
  return index;
}

int32_t CompileTree::InsertAfter(int32_t parent, int32_t after, uint32_t value) {
  int32_t index = static_cast<int32_t>(elems_.size());
  elems_.push_back(Elem{value});
  at(index).next = at(after).next;
  at(after).next = index;
  if (at(parent).lastChild == after) at(parent).lastChild = index;
  return index;
}

int32_t CompileTree::Find(int32_t parent, uint32_t number) const {
  for (int32_t i = at(parent).firstChild; i != kNone; i = at(i).next) {
    uint32_t v = at(i).value;
    if (v != kElemDeleted && ElemNumber(v) == ElemNumber(number)) return i;
  }
  return kNone;
}

void CompileTree::Encode(std::vector<uint32_t>& out) const {
  out.clear();
  out.reserve(elems_.size() * 2);
  EncodeList(kRoot, out);
}

void CompileTree::EncodeList(int32_t parent, std::vector<uint32_t>& out) const {
  size_t countAt = out.size();
  out.push_back(0);
  uint32_t count = 0;
  for (int32_t i = at(parent).firstChild; i != kNone; i = at(i).next) {
    if (at(i).value == kElemDeleted) continue;
    out.push_back(at(i).value);
    ++count;
  }
  out[countAt] = count;
  for (int32_t i = at(parent).firstChild; i != kNone; i = at(i).next) {
    if (at(i).value != kElemDeleted) EncodeList(i, out);
  }
}

// ---- Line compiler --------------------------------------------------------------

namespace {

// The number of a line: the decimal digits at a fixed distance from the line
// start, up to the first non-digit (none gives 0). A line shorter than the
// distance, or a number above 65535, has none.
bool NumberAt(std::string_view line, size_t distance, uint32_t& number) {
  if (line.size() < distance) return false;
  uint32_t value = 0;
  for (size_t i = distance; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(line[i] - '0');
    if (value > 0xFFFF) return false;
  }
  number = value;
  return true;
}

// The keyword's length plus its comma, for each kind of line.
constexpr size_t kPlainDistance = 1;
constexpr size_t kBossDistance = 5;
constexpr size_t kDownDistance = 5;
constexpr size_t kHubDistance = 4;
constexpr size_t kHoldDistance = 5;
constexpr size_t kHostDistance = 5;
constexpr size_t kPointDistance = 6;
constexpr size_t kPvtDistance = 4;
constexpr size_t kRegionDistance = 7;
constexpr size_t kZoneDistance = 5;

}  // namespace

bool NextNodelistLine(std::string_view text, size_t& pos, std::string_view& line, size_t maxLen, size_t ctrlZ) {
  if (pos >= text.size()) return false;
  const size_t start = pos;
  size_t end = text.find('\n', pos);
  const bool hasLineFeed = end != std::string_view::npos;
  if (!hasLineFeed) end = text.size();
  size_t contentEnd = end;
  if (hasLineFeed && contentEnd > pos && text[contentEnd - 1] == '\r') --contentEnd;
  if (contentEnd - pos > maxLen) {
    line = text.substr(pos, maxLen);
    pos += maxLen;
  } else {
    line = text.substr(pos, contentEnd - pos);
    pos = hasLineFeed ? end + 1 : end;
  }
  if (ctrlZ < start + line.size()) line = line.substr(0, line.find('\x1A'));
  return true;
}

bool NextNodelistLine(std::string_view text, size_t& pos, std::string_view& line, size_t maxLen) {
  // Every line is searched for a Ctrl-Z.
  return NextNodelistLine(text, pos, line, maxLen, 0);
}

void NodelistCompiler::BeginNodelist(uint32_t defaultZone) {
  if (defaultZone != 0) {
    pointListMode_ = false;
    SetZone(defaultZone);
  } else {
    zone_ = 0;
    zoneElem_ = CompileTree::kNone;
    netElem_ = CompileTree::kNone;
  }
  net_ = 0;
  lastNode_ = CompileTree::kNone;
}

bool NodelistCompiler::CompileLine(std::string_view line, std::string& error) {
  error.clear();
  uint32_t n = 0;
  auto refuse = [&](const char* text) {
    error = text;
    return false;
  };
  auto at = [&](size_t i) { return i < line.size() ? line[i] : '\0'; };

  switch (at(0)) {
    case ',':
      if (!NumberAt(line, kPlainDistance, n)) return refuse(kFormatError);
      return PlainLine(n, error);
    case 'B':
    case 'b': return BossLine(line, error);
    case 'D':
      if (!NumberAt(line, kDownDistance, n)) return refuse(kFormatError);
      return NodeLine(n, ElemDown, error);
    case 'H':
      switch (at(2)) {
        case 'b':
          if (pointListMode_ || !NumberAt(line, kHubDistance, n)) return refuse(kFormatError);
          return NodeLine(n, ElemHub, error);
        case 'l':
          if (!NumberAt(line, kHoldDistance, n)) return refuse(kFormatError);
          return NodeLine(n, ElemHold, error);
        case 's':
          if (!NumberAt(line, kHostDistance, n)) return refuse(kFormatError);
          return NetLine(n, ElemNode, error);
      }
      return refuse(kFormatError);
    case 'P':
    case 'p':
      switch (at(1)) {
        case 'o':
          if (!NumberAt(line, kPointDistance, n)) return refuse(kFormatError);
          return PointLine(n);
        case 'v':
          if (!NumberAt(line, kPvtDistance, n)) return refuse(kFormatError);
          return NodeLine(n, ElemPvt, error);
      }
      return refuse(kFormatError);
    case 'R':
      if (!NumberAt(line, kRegionDistance, n)) return refuse(kFormatError);
      return NetLine(n, ElemRegion, error);
    case 'Z':
      if (!NumberAt(line, kZoneDistance, n)) return refuse(kFormatError);
      pointListMode_ = false;
      SetZone(n);
      return true;
  }
  return refuse(kFormatError);
}

// A line with an empty keyword: a node, or in a point list a point of the boss.
bool NodelistCompiler::PlainLine(uint32_t number, std::string& error) {
  if (pointListMode_) {
    AddPoint(boss_, number);
    return true;
  }
  return NodeLine(number, ElemNode, error);
}

// Down, Hold, Hub, Pvt and plain lines. Boss-format point lists write their
// points with these keywords too (all but Hub): in point-list mode they are
// points of the boss.
bool NodelistCompiler::NodeLine(uint32_t number, uint32_t type, std::string& error) {
  if (pointListMode_) {
    AddPoint(boss_, number);
    return true;
  }
  if (zone_ == 0) {
    error = kFormatError;
    return false;
  }
  AddNode(MakeElem(number, type));
  return true;
}

// Host and Region lines.
bool NodelistCompiler::NetLine(uint32_t number, uint32_t type, std::string& error) {
  if (zone_ == 0) {
    error = kZoneError;
    return false;
  }
  pointListMode_ = false;
  SetNet(MakeElem(number, type));
  return true;
}

// A Point line: in a point list a point of the boss; in a nodelist, a point
// of the node listed last.
bool NodelistCompiler::PointLine(uint32_t number) {
  AddPoint(pointListMode_ ? boss_ : lastNode_, number);
  return true;
}

bool NodelistCompiler::BossLine(std::string_view line, std::string& error) {
  // The address field ends at the next comma: some lists add fields behind it.
  std::string_view field = line.size() > kBossDistance ? line.substr(kBossDistance) : std::string_view();
  field = field.substr(0, field.find(','));
  BossAddress a = ParseBossAddress(field);
  if (a.refused) {
    error = kFormatError;
    return false;
  }
  pointListMode_ = true;
  boss_ = CompileTree::kNone;
  if (!a.valid) return true;
  int32_t zone = tree_.Find(CompileTree::kRoot, a.zone);
  int32_t net = zone == CompileTree::kNone ? zone : tree_.Find(zone, a.net);
  boss_ = net == CompileTree::kNone ? net : tree_.Find(net, a.node);
  return true;
}

void NodelistCompiler::SetZone(uint32_t zone) {
  zone_ = zone;
  net_ = zone;
  hub_ = CompileTree::kNone;
  lastNode_ = CompileTree::kNone;
  ++zoneGeneration_;
  zoneElem_ = tree_.Find(CompileTree::kRoot, zone);
  if (zoneElem_ == CompileTree::kNone) {
    zoneElem_ = tree_.Append(CompileTree::kRoot, MakeElem(zone, ElemNode));
  } else {
    // The first element of each number counts, as a walk would find it.
    for (int32_t i = tree_.at(zoneElem_).firstChild; i != CompileTree::kNone; i = tree_.at(i).next) {
      NetSlot& slot = netOf_[ElemNumber(tree_.at(i).value)];
      if (slot.generation != zoneGeneration_) slot = NetSlot{zoneGeneration_, i};
    }
  }
  netElem_ = FindNet(zone);
  if (netElem_ == CompileTree::kNone) netElem_ = AppendNet(MakeElem(zone, ElemNode));
  EnterNet(netElem_);
}

int32_t NodelistCompiler::FindNet(uint32_t number) const {
  const NetSlot& slot = netOf_[ElemNumber(number)];
  return slot.generation == zoneGeneration_ ? slot.elem : CompileTree::kNone;
}

int32_t NodelistCompiler::AppendNet(uint32_t value) {
  const int32_t elem = tree_.Append(zoneElem_, value);
  netOf_[ElemNumber(value)] = NetSlot{zoneGeneration_, elem};
  return elem;
}

// An existing net keeps its type: a Host line for a Region's number does not
// turn it into a Host net, nor the reverse.
void NodelistCompiler::SetNet(uint32_t value) {
  net_ = value;
  hub_ = CompileTree::kNone;
  lastNode_ = CompileTree::kNone;
  netElem_ = FindNet(value);
  if (netElem_ == CompileTree::kNone) netElem_ = AppendNet(value);
  EnterNet(netElem_);
}

void NodelistCompiler::EnterNet(int32_t net) {
  ++netGeneration_;
  for (int32_t i = tree_.at(net).firstChild; i != CompileTree::kNone; i = tree_.at(i).next) {
    inNet_[ElemNumber(tree_.at(i).value)] = netGeneration_;
  }
}

// Adds a node to the current net. An earlier element of the same number that
// is not a Hub is deleted (a net listed again replaces its nodes); a Hub line
// for a hub already there makes that hub the insertion point, and the nodes
// that follow go into its part of the net.
void NodelistCompiler::AddNode(uint32_t value) {
  const bool isHub = ElemType(value) == ElemHub;
  uint32_t& inNet = inNet_[ElemNumber(value)];
  const bool walk = inNet == netGeneration_;
  inNet = netGeneration_;
  for (int32_t i = walk ? tree_.at(netElem_).firstChild : CompileTree::kNone; i != CompileTree::kNone;
       i = tree_.at(i).next) {
    CompileTree::Elem& e = tree_.at(i);
    if (e.value == kElemDeleted || ElemNumber(e.value) != ElemNumber(value)) continue;
    if (ElemType(e.value) != ElemHub) {
      e.value = kElemDeleted;
      break;
    }
    if (isHub) {
      hub_ = i;
      lastNode_ = i;
      return;
    }
  }
  // A hub that is new to the net starts a part of its own at the end.
  if (isHub) hub_ = CompileTree::kNone;
  if (hub_ == CompileTree::kNone) {
    lastNode_ = tree_.Append(netElem_, value);
    return;
  }
  // Behind the element that follows the hub, unless that is already the next
  // hub (or there is none): then directly behind the hub, so the node stays
  // in this hub's part.
  int32_t after = tree_.at(hub_).next;
  if (after == CompileTree::kNone || ElemType(tree_.at(after).value) == ElemHub) after = hub_;
  lastNode_ = tree_.InsertAfter(netElem_, after, value);
}

void NodelistCompiler::AddPoint(int32_t node, uint32_t number) {
  if (node == CompileTree::kNone) {
    ++orphanPoints_;
    return;
  }
  tree_.Append(node, MakeElem(number, ElemNode));
}

// The queries on the loaded nodelist tree: is an address listed, and does
// it lie under a given net, hub or region.
#include "address/ftn_addr.h"
#include "address/nodelist.h"
#include "core/settings.h"

namespace {

bool SameNumber(uint32_t a, uint32_t b) { return ElemNumber(a) == ElemNumber(b); }

}  // namespace

uint32_t LookupNumbers(const NodeNumbers& a) {
  const NodeLists& lists = NodeListSet();
  if (lists.checkingOff) return kListed;
  const IndexTree& t = lists.tree;
  if (t.empty()) return Cfg().softCheckInNodelists ? kListed : kNotListed;
  uint32_t zone = t.Find(t.root(), a.zone);
  uint32_t net = zone == IndexTree::kNone ? zone : t.Find(t.children(zone), a.net);
  if (net == IndexTree::kNone) return Cfg().softCheckInNodelists ? kListed : kNotListed;
  if (ElemNumber(a.node) == 0) return kListed;  // the net's host
  uint32_t node = t.Find(t.children(net), a.node);
  if (node == IndexTree::kNone) return kNotListed;
  const uint32_t listed = t.value(node);
  if (ElemNumber(a.point) == 0) return listed;
  const IndexList points = t.children(node);
  switch (Cfg().checkPoints) {
    case PointCheck::Never: return listed;
    case PointCheck::Hard: return t.Find(points, a.point) != IndexTree::kNone ? listed : kNotListed;
    case PointCheck::Soft:
      if (points.empty()) return listed;  // no point list for this node
      return t.Find(points, a.point) != IndexTree::kNone ? listed : kNotListed;
  }
  return listed;
}

namespace {

// Region form: the nets from the mask's Region line up to the next Region.
int InRegion(const IndexTree& t, IndexList nets, uint32_t region, const NodeNumbers& a) {
  for (uint32_t i = region; i < nets.end; ++i) {
    if (i != region && ElemType(t.value(i)) == ElemRegion) return 0;
    if (!SameNumber(t.value(i), a.net)) continue;
    if (ElemNumber(a.node) == 0) return 1;
    return t.Find(t.children(i), a.node) != IndexTree::kNone ? 1 : 0;
  }
  return 0;
}

// Net and hub form: the nodes of the net before its first Hub (mask node 0),
// or those behind the mask's hub up to the next Hub.
int InNetOrHub(const IndexTree& t, uint32_t net, const NodeNumbers& a, const NodeNumbers& m) {
  if (!SameNumber(a.net, m.net)) return 0;
  const IndexList nodes = t.children(net);
  uint32_t i = nodes.begin;
  if (ElemNumber(m.node) != 0) {
    uint32_t hub = t.Find(nodes, m.node);
    if (hub == IndexTree::kNone || ElemType(t.value(hub)) != ElemHub) return 0;
    i = hub + 1;
  }
  for (; i < nodes.end; ++i) {
    if (ElemType(t.value(i)) == ElemHub) return 0;
    if (SameNumber(t.value(i), a.node)) return 1;
  }
  return 0;
}

}  // namespace

int InSegmentNumbers(const NodeNumbers& a, const NodeNumbers& m) {
  // Another zone is never in the segment: that is decided before the lookup,
  // as a run of segment masks mostly meets addresses of other zones.
  if (!SameNumber(a.zone, m.zone)) return 0;
  const uint32_t r = LookupNumbers(a);
  if (SameNumber(a.net, m.net) && SameNumber(a.node, m.node)) {
    if (ElemNumber(a.point) == 0) return 1;
    return r != kNotListed ? 1 : 0;
  }
  if (r == kNotListed) return 0;
  const IndexTree& t = NodeListSet().tree;
  if (t.empty()) return 0;
  uint32_t zone = t.Find(t.root(), m.zone);
  if (zone == IndexTree::kNone) return 0;
  const IndexList nets = t.children(zone);
  uint32_t net = t.Find(nets, m.net);
  if (net == IndexTree::kNone) return 0;
  if (ElemType(t.value(net)) == ElemRegion && ElemNumber(m.node) == 0) return InRegion(t, nets, net, a);
  return InNetOrHub(t, net, a, m);
}

namespace {
NodeNumbers Numbers(const FTNAddr& a) {
  return NodeNumbers{PartNumber(a.zone), PartNumber(a.net), PartNumber(a.node), PartNumber(a.point)};
}
}  // namespace

uint32_t LookupAddr(const FTNAddr& a) { return LookupNumbers(Numbers(a)); }

int InSegment(const FTNAddr& a, const FTNAddr& m) { return InSegmentNumbers(Numbers(a), Numbers(m)); }

#include "outbound/node_hold.h"

#include <memory>

#include "core/log_stream.h"
#include "core/sys_error.h"
#include "outbound/pkt.h"
#include "outbound/route_record.h"
#include "recovery/recovery.h"

namespace {

struct Holds {
  std::unordered_map<std::string, std::unique_ptr<NodeHold>> nodes;
  std::unordered_map<std::string, platform::File> dirs;  // of the held packets
};

Holds& gHolds() {
  static Holds* holds = new Holds;  // touched by the exit handler: never destroyed
  return *holds;
}

}  // namespace

std::string RouteRecordPath(const std::string& base) { return FlagName(base, kRecordExt.data()); }

NodeHold* FindHold(const std::string& base) {
  auto it = gHolds().nodes.find(base);
  return it == gHolds().nodes.end() ? nullptr : it->second.get();
}

TakeResult HoldNode(const std::string& base, NodeHold** out) {
  if (NodeHold* h = FindHold(base)) {
    *out = h;
    return TakeResult::Taken;
  }
  auto h = std::make_unique<NodeHold>();
  h->base = base;
  TakeResult r = recovery::Steps().TakeNode(h->flag, base, FlagUse::Append);
  if (r != TakeResult::Taken) return r;
  // A step whose settle could not be logged keeps the flag for the next run.
  if (!recovery::Steps().SettleNode(base, h->flag)) return TakeResult::Busy;
  const std::string record = RouteRecordPath(base);  // left by an older version
  if (platform::FileExists(record)) SettleRouteRecordFile(record);
  *out = h.get();
  gHolds().nodes.emplace(base, std::move(h));
  return TakeResult::Taken;
}

void ReleaseHeldNodes() {
  // The packets are whole (and, as Durability says, on disk) before the
  // mailer may take them.
  for (auto& [base, h] : gHolds().nodes) {
    for (auto& [name, p] : h->packets) {
      bool ok = !p.headerDue || p.file.PWrite(p.header, kPktHeaderSize, 0);
      if (!p.file.Close() || !ok)
        Log().Level(100) << "Error writing packet " << p.path << ". Errno: " << ErrnoText(errno) << '\n';
      RememberPacketEnd(p.path, p.terminator, p.size);
    }
    h->packets.clear();
  }
  if (!gHolds().nodes.empty()) recovery::Steps().Commit();
  for (auto& [base, h] : gHolds().nodes) h->flag.Release();
  gHolds().nodes.clear();
  gHolds().dirs.clear();
}

size_t HeldNodeCount() { return gHolds().nodes.size(); }

const platform::File* PacketDirectory(const std::string& packetPath) {
  std::string dir(platform::DirPart(packetPath));
  auto it = gHolds().dirs.find(dir);
  if (it == gHolds().dirs.end()) it = gHolds().dirs.emplace(dir, platform::OpenDirectory(dir)).first;
  return it->second.IsOpen() ? &it->second : nullptr;
}

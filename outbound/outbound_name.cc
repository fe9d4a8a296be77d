/*
 * Builds outbound paths as text from the parts of an address, the main zone and the configured
 * directories, and creates nothing on disk. OutboundName makes the base that the other node names
 * extend, and an empty base passes through them unchanged, so callers test for empty.
 */
#include "outbound/outbound_name.h"

#include <cstdio>

#include "address/ftn_addr.h"
#include "address/own_addresses.h"
#include "core/platform.h"
#include "message/kludges.h"
#include "outbound/outbound_settings.h"

std::string OutboundName(const FTNAddr& a) {
  const std::string& outbound = OutboundCfg().outbound;
  if (outbound.empty()) return std::string();
  std::string name = platform::StripTrailingSlash(outbound);
  char buf[40];
  unsigned zone = PartNumber(a.zone);
  if (zone != PartNumber(MainAddress().zone)) {
    std::snprintf(buf, sizeof buf, ".%03x", zone);
    name += buf;
  }
  std::snprintf(buf, sizeof buf, "/%04x%04x", PartNumber(a.net), PartNumber(a.node));
  name += buf;
  // Point 0 is the node itself and adds nothing; point 3 adds ".pnt/00000003".
  if (unsigned point = PartNumber(a.point)) {
    std::snprintf(buf, sizeof buf, ".pnt/0000%04x", point);
    name += buf;
  }
  return name;
}

std::string LoName(const FTNAddr& a, Flavour f) {
  std::string base = OutboundName(a);
  return base.empty() ? base : base + std::string(LoExt(f));
}

std::string PacketName(const FTNAddr& a, Flavour f) { return PacketNameOf(OutboundName(a), f); }

std::string PacketNameOf(const std::string& base, Flavour f) {
  return base.empty() ? base : base + std::string(PacketExt(f));
}

std::string NewApktName() {
  const std::string& dir = OutboundCfg().apktDir;
  if (dir.empty()) return std::string();
  std::string stem = platform::StripTrailingSlash(dir);
  // Existence is only tested, not reserved: another writer can still take the name, so
  // PKT::NameNewPacket renames without replacing and draws again.
  for (;;) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "/%08x.pkt", MsgSerial());
    std::string path = stem + buf;
    if (!platform::Stat(path).exists) return path;
  }
}

// The outbound unpacker on a ?UT packet with any bytes: the packet is
// unpacked into a *.MSG base as -u does. No message may be lost or doubled:
// when the packet is gone, the base holds every message that could be read
// from it; when it stays, the base and the packet together hold them, each
// once, in their order. No busy flag is left behind.
//
// Input: one control byte (bit 0: a hold packet, .hut; bit 1: a point's
// packet in a .pnt directory), then the packet.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "address/own_addresses.h"
#include "bases/msg_dir_base.h"
#include "bases/pkt_reader.h"
#include "core/platform.h"
#include "core/settings.h"
#include "fuzz/fuzz_util.h"
#include "message/cmsg.h"
#include "outbound/outbound_settings.h"
#include "outbound/unpack.h"

namespace {

// Subject and text of every message readable from the start of a packet.
std::vector<std::string> PacketMessages(const std::string& bytes) {
  std::vector<std::string> out;
  if (bytes.size() < kPktHeaderSize) return out;
  size_t pos = kPktHeaderSize;
  PktMsg m;
  while (ReadPackedMsg(bytes, pos, m) == PktRead::Message) {
    out.push_back(std::string(m.subject.substr(0, kPktSubjectField - 1)));
  }
  return out;
}

std::vector<std::string> BaseMessages(const std::string& dir) {
  std::vector<std::string> out;
  MsgDirBase base;
  FUZZ_CHECK(base.Set(dir, kBaseScan) == 1);
  if (!base.Rewind()) return out;
  cMSG msg;
  do {
    FUZZ_CHECK(base.ReadMsg(msg) == 1);
    out.push_back(msg.subject);
  } while (base.Next());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::BeginInput();
  fuzz::Input in(data, size);
  const uint8_t control = in.Byte();
  const std::string packet(in.Rest());
  const std::string out = fuzz::WorkDir() + "/out";
  const std::string temp = fuzz::WorkDir() + "/temp";
  platform::MakeDirs(out + "/00010002.pnt");
  platform::MakeDirs(temp);
  OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
  OutboundCfg().outbound = out + "/";
  OutboundCfg().fileInbound = fuzz::WorkDir() + "/in/";
  const std::string name =
      std::string((control & 2) ? "00010002.pnt/00000003" : "00010002") + ((control & 1) ? ".hut" : ".out");
  const std::string pkt = fuzz::WriteInput("out/" + name, packet);

  const std::vector<std::string> before = PacketMessages(packet);
  {
    MsgDirBase target;
    FUZZ_CHECK(target.Set(temp, kBaseTarget) == 1);
    FUZZ_CHECK(UnpackOutbound(target) == 1);
  }
  std::vector<std::string> after = BaseMessages(temp);
  if (platform::FileExists(pkt)) {
    std::string left;
    FUZZ_CHECK(platform::ReadFile(pkt, left));
    for (const std::string& s : PacketMessages(left)) after.push_back(s);
  }
  // Subjects as the *.MSG base stores them (cut to its field).
  std::vector<std::string> wanted;
  for (const std::string& s : before) wanted.push_back(s.substr(0, kSubjectLen));
  if (getenv("BRAVIK_FUZZ_VERBOSE")) fprintf(stderr, "messages %zu, after %zu\n", wanted.size(), after.size());
  if (after != wanted) fuzz::Fail("unpacking lost or doubled a message");
  FUZZ_CHECK(!platform::FileExists(out + "/00010002.bsy"));
  FUZZ_CHECK(!platform::FileExists(out + "/00010002.pnt/00000003.bsy"));
  return 0;
}

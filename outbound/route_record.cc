#include "outbound/route_record.h"

#include <cstring>
#include <memory>

#include "bases/msg_base.h"
#include "bases/pkt_format.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "recovery/lo_list.h"

namespace {

// The checksum covers the message's bytes behind its type word and before
// the new terminator: the terminator becomes the next message's type word.
uint64_t BytesSum(std::string_view bytes) { return bytes.size() < 4 ? 0 : Checksum(bytes.substr(2, bytes.size() - 4)); }

struct Source {
  std::string base;
  std::string msg;
  uint64_t sum = 0;
};

struct Intent {
  std::string packet;
  uint64_t offset = 0, size = 0, sum = 0;
  bool fresh = false;
  std::string temp;
  Source src;
  std::string lo;
  std::vector<std::string> loLines;
};

bool ReadIntent(const Record& r, Intent& out) {
  const std::string* kind = r.Get("kind");
  const std::string* packet = r.Get("packet");
  const std::string* base = r.Get("source-base");
  const std::string* msg = r.Get("source-msg");
  uint64_t fresh = 0;
  if (kind == nullptr || *kind != "route" || packet == nullptr || base == nullptr || msg == nullptr) return false;
  if (!r.GetNumber("offset", out.offset) || !r.GetNumber("size", out.size) || !r.GetNumber("sum", out.sum) ||
      !r.GetNumber("source-sum", out.src.sum) || !r.GetNumber("fresh", fresh))
    return false;
  out.packet = *packet;
  out.src.base = *base;
  out.src.msg = *msg;
  out.fresh = fresh != 0;
  if (const std::string* temp = r.Get("temp")) out.temp = *temp;
  if (const std::string* lo = r.Get("lo")) out.lo = *lo;
  out.loLines = r.All("lo-line");
  return out.size >= 4;
}

// Whether the packet holds the whole message at the offset, as a type-2
// message (its type word written, which is the last write of an append).
bool PacketHolds(const Intent& in) {
  platform::File f = platform::Open(in.packet, platform::OpenMode::Read);
  int64_t size = f.IsOpen() ? f.Size() : -1;
  if (size < 0 || static_cast<uint64_t>(size) < in.offset + in.size) return false;
  std::string bytes(in.size, '\0');
  if (!f.PRead(bytes.data(), bytes.size(), in.offset)) return false;
  return bytes[0] == 2 && bytes[1] == 0 && BytesSum(bytes) == in.sum;
}

// Cuts the bytes a killed append left behind the packet's terminator. Only
// when the terminator still stands at the offset: a packet that holds
// something else there is not ours to cut.
void CutBack(const Intent& in) {
  platform::File f = platform::Open(in.packet, platform::OpenMode::ReadWrite);
  int64_t size = f.IsOpen() ? f.Size() : -1;
  if (size < 0 || static_cast<uint64_t>(size) <= in.offset + 2 || in.offset < kPktHeaderSize) return;
  char word[2];
  if (!f.PRead(word, 2, in.offset) || word[0] != 0 || word[1] != 0) return;
  if (!f.Truncate(in.offset + 2) || !f.Close())
    Log().Level(100) << "Unable to restore packet " << in.packet << ". Errno: " << ErrnoText(errno) << '\n';
}

bool FinishLo(const Intent& in) {
  if (in.lo.empty()) return true;
  LoList lo;
  if (!lo.LoadLo(in.lo)) return false;
  for (const std::string& line : in.loLines) lo.AddLo(line);
  return lo.SaveLo(in.lo);
}

void Settle(const Intent& in) {
  if (!in.temp.empty()) platform::RemoveFile(in.temp);  // a new packet that got no name
  if (!PacketHolds(in)) {
    if (!in.fresh) CutBack(in);
    return;
  }
  if (!FinishLo(in)) {
    Log().Level(100) << "Unable to save ?LO file" << '\n';
    return;
  }
  if (DeleteSourceMessage(in.src.base, in.src.msg, in.src.sum))
    Log().Level(102) << "Message " << in.src.msg << " was routed into " << in.packet
                     << " by an interrupted run: deleted" << '\n';
}

}  // namespace

uint64_t HeaderSum(const cMSG& msg) {
  std::string key;
  key.append(msg.fromName, ::strnlen(msg.fromName, sizeof msg.fromName)).push_back('\0');
  key.append(msg.toName, ::strnlen(msg.toName, sizeof msg.toName)).push_back('\0');
  key.append(msg.subject, ::strnlen(msg.subject, sizeof msg.subject)).push_back('\0');
  key += std::to_string(msg.date);
  return Checksum(key);
}

void SettleRouteRecordFile(const std::string& path) {
  Record r;
  Intent in;
  if (ReadRecordAt(path, r) && ReadIntent(r, in)) Settle(in);
  platform::RemoveFile(path);
}

bool PositionOnMessage(MsgBase& base, const std::string& key, cMSG& msg) {
  // The name of a *.MSG message is its identity and is known without
  // reading it; a Squish or JAM message is known by its id once read.
  const bool byName = base.BaseName().empty() || (base.BaseName()[0] != '$' && base.BaseName()[0] != '@');
  if (!base.Rewind()) return false;
  do {
    if (byName && base.MsgName() != key) continue;
    msg.Clear();
    if (base.ReadMsg(msg) && base.MsgKey() == key) return true;
    if (byName) return false;
  } while (base.Next());
  return false;
}

bool DeleteSourceMessage(const std::string& baseName, const std::string& name, uint64_t sum) {
  if (baseName.empty() || baseName[0] == '#') return false;
  std::unique_ptr<MsgBase> base = MakeBase(baseName);
  if (!base || !base->Set(baseName, kBaseScan) || base->Open() != 1) return false;
  cMSG m;
  const bool deleted = PositionOnMessage(*base, name, m) && HeaderSum(m) == sum && base->DeleteMsg() == 1;
  base->Close();
  base->Reset();
  return deleted;
}

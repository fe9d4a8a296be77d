#include "outbound/move_record.h"

#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <vector>

#include "bases/msg_base.h"
#include "bases/pkt_base.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "outbound/route_record.h"
#include "outbound/unpack_record.h"
#include "recovery/base_probe.h"
#include "recovery/fingerprint.h"
#include "recovery/packet_probe.h"
#include "recovery/record_file.h"
#include "recovery/recovery.h"

namespace {

std::unique_ptr<MsgBase> OpenBase(const std::string& name, int mode) {
  std::unique_ptr<MsgBase> base = MakeBase(name);
  if (!base || !base->Set(name, mode) || base->Open() != 1) return nullptr;
  return base;
}

// Whether a message behind the first `from` messages of the base has the
// stored bytes.
bool BaseHoldsRaw(MsgBase& base, size_t from, const std::string& bytes) {
  bool found = false;
  size_t n = 0;
  if (base.Rewind()) {
    do {
      if (n++ < from || found) continue;
      std::unique_ptr<RawMsg> raw = base.ReadRawMsg();
      found = raw && raw->bytes == bytes;
    } while (base.Next());
  }
  base.Rewind();
  return found;
}

struct Pending {
  std::string source, msg, target;
  uint64_t sum = 0, count = 0, raw = 0;
};

bool ReadPending(const Record& r, Pending& p) {
  const std::string* kind = r.Get("kind");
  const std::string* source = r.Get("source-base");
  const std::string* msg = r.Get("source-msg");
  const std::string* target = r.Get("target");
  if (kind == nullptr || *kind != "move" || source == nullptr || msg == nullptr || target == nullptr) return false;
  p.source = *source;
  p.msg = *msg;
  p.target = *target;
  return r.GetNumber("sum", p.sum) && r.GetNumber("count", p.count) && r.GetNumber("raw", p.raw);
}

// The message the record names, still in its source and the same: true,
// with the source positioned on it.
bool FindSource(MsgBase& source, const Pending& p, cMSG& msg, std::string& bytes) {
  if (p.raw == 0) return PositionOnMessage(source, p.msg, msg) && HeaderSum(msg) == p.sum;
  // A bad message cannot be read: it is known by its name and stored bytes.
  if (!source.Rewind()) return false;
  do {
    if (source.MsgName() != p.msg) continue;
    std::unique_ptr<RawMsg> raw = source.ReadRawMsg();
    if (!raw || Checksum(raw->bytes) != p.sum) return false;
    bytes = raw->bytes;
    return true;
  } while (source.Next());
  return false;
}

void Settle(const Pending& p) {
  std::unique_ptr<MsgBase> source = OpenBase(p.source, kBaseScan);
  if (!source) return;
  cMSG msg;
  std::string bytes;
  if (FindSource(*source, p, msg, bytes)) {
    std::unique_ptr<MsgBase> target = OpenBase(p.target, kBaseTarget);
    size_t count = 0;
    bool moved =
        target && (p.raw != 0 ? BaseHoldsRaw(*target, p.count, bytes) : BaseHoldsMessage(*target, p.count, msg, count));
    if (target) target->Close();
    if (moved && source->DeleteMsg() == 1)
      Log().Level(102) << "Message " << p.msg << " was moved to " << p.target << " by an interrupted run: deleted"
                       << '\n';
  }
  source->Close();
}

// A checksum of a message as it was written into a base: its header and
// its text.
uint64_t WrittenSum(const cMSG& m) { return Checksum(std::to_string(HeaderSum(m)) + '\n' + m.body); }

// Whether a message behind the first `from` messages of the base is the
// one written.
bool BaseHoldsWritten(MsgBase& base, size_t from, uint64_t written) {
  bool found = false;
  size_t n = 0;
  if (base.Rewind()) {
    do {
      if (n++ < from || found) continue;
      cMSG stored;
      found = base.ReadMsg(stored) == 1 && WrittenSum(stored) == written;
    } while (base.Next());
  }
  base.Rewind();
  return found;
}

bool ParseRef(const std::string& text, PackedRef& out) {
  const char* end = text.data() + text.size();
  auto [mid, ec] = std::from_chars(text.data(), end, out.offset);
  if (ec != std::errc() || mid == end || *mid != ' ') return false;
  auto [last, ec2] = std::from_chars(mid + 1, end, out.sum);
  return ec2 == std::errc() && last == end;
}

}  // namespace

bool SettlePacketMoves(const std::string& recordPath) {
  const std::string packet = recordPath.substr(0, recordPath.size() - std::string_view(".bvm").size());
  Record r;
  uint64_t size = 0;
  std::vector<PackedRef> cuts;
  bool readable = ReadRecordAt(recordPath, r) && r.Get("kind") != nullptr && *r.Get("kind") == "packet-move" &&
                  r.GetNumber("size", size);
  for (const std::string& text : r.All("moved")) {
    PackedRef ref;
    readable = readable && ParseRef(text, ref);
    cuts.push_back(ref);
  }
  const platform::FileInfo info = platform::Stat(packet);
  if (!readable || !info.exists) {
    platform::RemoveFile(recordPath);
    return true;
  }
  if (info.size != size) {
    // Closed after its moves (killed before the record went): nothing to cut.
    Log().Level(105) << "PKT '" << packet << "' changed since " << recordPath << " was written: left as it is" << '\n';
    platform::RemoveFile(recordPath);
    return true;
  }
  PackedRef doubt;
  const std::string* target = r.Get("target");
  uint64_t count = 0, written = 0;
  if (r.Get("doubt") != nullptr && ParseRef(*r.Get("doubt"), doubt) && target != nullptr &&
      r.GetNumber("count", count) && r.GetNumber("written", written)) {
    std::unique_ptr<MsgBase> base = OpenBase(*target, kBaseTarget);
    if (base && BaseHoldsWritten(*base, count, written)) cuts.push_back(doubt);
    if (base) base->Close();
  }
  if (!recovery::CutMovedOut(packet, cuts)) return false;
  platform::RemoveFile(recordPath);
  return true;
}

namespace {

// The moves of this run: the targets' marks (taken once a ScanDir), and
// the packets moved out of, with the steps waiting for their close.
struct PacketSteps {
  uint64_t dev = 0, ino = 0, size = 0;
  std::vector<uint64_t> steps;
};

struct Moves {
  std::map<MsgBase*, uint64_t> marks;
  std::map<std::string, PacketSteps> packets;
};

Moves& gMoves() {
  static Moves* moves = new Moves;  // touched by the exit handler: never destroyed
  return *moves;
}

uint64_t MarkOf(MsgBase& target) {
  auto it = gMoves().marks.find(&target);
  if (it == gMoves().marks.end()) it = gMoves().marks.emplace(&target, recovery::HighMark(target)).first;
  return it->second;
}

}  // namespace

uint64_t BeginMove(MsgBase& source, MsgBase& target, const cMSG* msg, const RawMsg* raw) {
  recovery::Recovery& steps = recovery::Steps();
  if (!steps.Active()) return 0;
  Record in;
  in.fields.reserve(12);
  auto* packets = dynamic_cast<PktBase*>(&source);
  const bool fromPacket = packets != nullptr && packets->PacketOpen() && msg != nullptr;
  if (fromPacket) {
    PackedRef ref;
    if (!packets->CurrentPacked(ref)) return 0;
    PacketSteps& ps = gMoves().packets[packets->pktPath()];
    if (ps.steps.empty()) {
      const platform::FileInfo info = platform::StatSize(packets->pktPath());
      ps = PacketSteps{info.dev, info.ino, info.size, {}};
    }
    in.Add("packet", packets->pktPath());
    in.Add("packet-dev", static_cast<uint64_t>(ps.dev));
    in.Add("packet-ino", static_cast<uint64_t>(ps.ino));
    in.Add("packet-size", ps.size);
    in.Add("offset", ref.offset);
    in.Add("sum", ref.sum);
  } else {
    in.Add("source-base", source.BaseName());
    in.Add("source-msg", raw != nullptr ? source.MsgName() : source.MsgKey());
    if (raw != nullptr) in.Add("raw", 1);
  }
  const uint64_t fp = raw != nullptr ? recovery::RawFingerprint(raw->bytes) : recovery::Fingerprint(*msg);
  if (!fromPacket && steps.Delivered(source.BaseName(), raw != nullptr ? source.MsgName() : source.MsgKey(), fp)) {
    // An interrupted run moved it, and its deletion failed at the settle:
    // it is not written a second time.
    Log().Level(100) << "Message " << source.MsgName()
                     << " is in its target already; it stays until a later run can delete it." << '\n';
    return recovery::kRefused;
  }
  in.Add("source-fp", fp);
  in.Add("target", target.BaseName());
  in.Add("mark", MarkOf(target));
  const uint64_t id = steps.Begin(fromPacket ? recovery::kPacketMove : recovery::kMove, std::move(in));
  if (fromPacket && id != 0 && id != recovery::kRefused) gMoves().packets[packets->pktPath()].steps.push_back(id);
  return id;
}

void MoveWritten(uint64_t step) { recovery::Steps().Outcome(step, recovery::kWritten, Record()); }

bool MoveRefused(uint64_t step) { return step == recovery::kRefused; }

void EndMove(MsgBase& source, uint64_t step, bool released) {
  if (step == 0 || step == recovery::kRefused) return;
  if (auto* packets = dynamic_cast<PktBase*>(&source); packets != nullptr) {
    auto it = gMoves().packets.find(packets->pktPath());
    // Written or not, the step waits for the packet's close; one that was
    // not written cuts nothing then.
    if (it != gMoves().packets.end()) return;
  }
  // Not released: the step stays open for the next run.
  if (released) recovery::Steps().Done(step);
}

void ForgetMoves() {
  Moves& m = gMoves();
  m.marks.clear();
  // A packet that is still the file its messages were moved out of was not
  // closed (its deletions failed): its steps stay for the next run.
  for (auto it = m.packets.begin(); it != m.packets.end();) {
    const platform::FileInfo info = platform::StatSize(it->first);
    const bool unchanged =
        info.exists && info.dev == it->second.dev && info.ino == it->second.ino && info.size == it->second.size;
    if (!unchanged)
      for (uint64_t step : it->second.steps) recovery::Steps().Done(step);
    it = m.packets.erase(it);
  }
}

std::string MoveRecordPath(MsgBase& source) {
  const std::string& name = source.BaseName();
  if (name.empty() || name[0] == '#') return {};
  if (name[0] == '$' || name[0] == '@') return name.substr(1) + std::string(kRecordExt);
  return platform::JoinPath(platform::StripTrailingSlash(name), ".bravik-move" + std::string(kRecordExt));
}

void SettleMoveRecord(MsgBase& source) {
  if (auto* packets = dynamic_cast<PktBase*>(&source); packets != nullptr) {
    for (const std::string& record : packets->LeftMoveRecords()) SettlePacketMoves(record);
    return;
  }
  const std::string path = MoveRecordPath(source);
  Record r;
  Pending p;
  if (path.empty() || !platform::FileExists(path)) return;
  if (ReadRecordAt(path, r) && ReadPending(r, p)) Settle(p);
  platform::RemoveFile(path);
}

void SayLeftRecord(const std::string& path) {
  Log().Level(200) << "A run would first settle " << path << ", left by an older version of the program." << '\n';
}

void SayMoveRecords(MsgBase& source) {
  if (auto* packets = dynamic_cast<PktBase*>(&source); packets != nullptr) {
    for (const std::string& record : packets->LeftMoveRecords()) SayLeftRecord(record);
    return;
  }
  const std::string path = MoveRecordPath(source);
  if (!path.empty() && platform::FileExists(path)) SayLeftRecord(path);
}

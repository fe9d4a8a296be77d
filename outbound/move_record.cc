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
#include "outbound/record_file.h"
#include "outbound/route_record.h"
#include "outbound/unpack_record.h"

namespace {

// The moves out of one open packet: the messages whose target write
// finished and the one being written.
struct PacketMoves {
  uint64_t size = 0;  // of the packet, which stays as it is until it is closed
  std::vector<PackedRef> moved;
  bool inDoubt = false;
  PackedRef doubt;
  std::string target;
  uint64_t count = 0;
  uint64_t written = 0;  // WrittenSum of the message as it is written
};

struct Moves {
  std::map<MsgBase*, size_t> targetCounts;  // messages in each target, counted once a ScanDir
  std::map<std::string, RecordFile> records;
  std::map<std::string, PacketMoves> packets;  // by record path
};

Moves& gMoves() {
  static Moves* moves = new Moves;  // touched by the exit handler: never destroyed
  return *moves;
}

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

std::string RefText(const PackedRef& r) { return std::to_string(r.offset) + " " + std::to_string(r.sum); }

bool ParseRef(const std::string& text, PackedRef& out) {
  const char* end = text.data() + text.size();
  auto [mid, ec] = std::from_chars(text.data(), end, out.offset);
  if (ec != std::errc() || mid == end || *mid != ' ') return false;
  auto [last, ec2] = std::from_chars(mid + 1, end, out.sum);
  return ec2 == std::errc() && last == end;
}

// Replaces the record of the packet's moves with one write; a record that
// cannot be written is logged and the move goes on, as for the other bases.
void WritePacketRecord(const std::string& path, const std::string& packet, const PacketMoves& pm) {
  Record r;
  r.Add("kind", "packet-move");
  r.Add("packet", packet);
  r.Add("size", pm.size);
  for (const PackedRef& ref : pm.moved) r.Add("moved", RefText(ref));
  if (pm.inDoubt) {
    r.Add("doubt", RefText(pm.doubt));
    r.Add("target", pm.target);
    r.Add("count", pm.count);
    r.Add("written", pm.written);
  }
  RecordFile file;
  if (!file.Open(path) || !file.Write(r))
    Log().Level(105) << "Unable to write " << path << ". Errno: " << ErrnoText(errno) << '\n';
  file.Close();
}

void BeginPacketMove(PktBase& source, MsgBase& target, const cMSG& msg) {
  Moves& m = gMoves();
  const std::string path = PktMoveRecordPath(source.pktPath());
  PacketMoves& pm = m.packets[path];
  // No record: the packet was opened afresh since its last moves.
  if (!platform::FileExists(path)) pm = PacketMoves{platform::Stat(source.pktPath()).size, {}, false, {}, {}, 0};
  auto counted = m.targetCounts.find(&target);
  if (counted == m.targetCounts.end()) counted = m.targetCounts.emplace(&target, CountMessages(target)).first;
  pm.inDoubt = source.CurrentPacked(pm.doubt);
  pm.target = target.BaseName();
  pm.count = counted->second;
  pm.written = WrittenSum(msg);
  ++counted->second;  // the message about to be written
  if (!pm.inDoubt) {
    Log().Level(105) << "Unable to read " << source.MsgName() << " for " << path << '\n';
    return;
  }
  WritePacketRecord(path, source.pktPath(), pm);
}

void EndPacketMove(PktBase& source, bool moved) {
  const std::string path = PktMoveRecordPath(source.pktPath());
  auto it = gMoves().packets.find(path);
  if (it == gMoves().packets.end() || !it->second.inDoubt) return;
  PacketMoves& pm = it->second;
  if (moved) pm.moved.push_back(pm.doubt);
  pm.inDoubt = false;
  WritePacketRecord(path, source.pktPath(), pm);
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
  switch (PktBase::CutMessages(packet, cuts)) {
    case PktBase::Cut::Done:
      if (!cuts.empty())
        Log().Level(102) << cuts.size() << " message(s) moved out of PKT '" << packet
                         << "' by an interrupted run: cut out" << '\n';
      break;
    case PktBase::Cut::Changed:
      Log().Level(100) << "PKT '" << packet << "' does not hold the messages " << recordPath << " names: left as it is"
                       << '\n';
      break;
    case PktBase::Cut::Failed: return false;
  }
  platform::RemoveFile(recordPath);
  return true;
}

std::string MoveRecordPath(MsgBase& source) {
  const std::string& name = source.BaseName();
  if (name.empty() || name[0] == '#') return {};
  if (name[0] == '$' || name[0] == '@') return name.substr(1) + std::string(kRecordExt);
  return platform::JoinPath(platform::StripTrailingSlash(name), ".bravik-move" + std::string(kRecordExt));
}

bool BeginMove(MsgBase& source, MsgBase& target, const cMSG* msg, const RawMsg* raw) {
  if (auto* packets = dynamic_cast<PktBase*>(&source); packets != nullptr && packets->PacketOpen() && msg) {
    BeginPacketMove(*packets, target, *msg);
    return true;
  }
  const std::string path = MoveRecordPath(source);
  if (path.empty()) return true;
  Moves& m = gMoves();
  auto counted = m.targetCounts.find(&target);
  if (counted == m.targetCounts.end()) counted = m.targetCounts.emplace(&target, CountMessages(target)).first;
  RecordFile& file = m.records[path];
  Record r;
  r.Add("kind", "move");
  r.Add("source-base", source.BaseName());
  r.Add("source-msg", raw != nullptr ? source.MsgName() : source.MsgKey());
  r.Add("raw", raw != nullptr ? 1 : 0);
  r.Add("sum", raw != nullptr ? Checksum(raw->bytes) : HeaderSum(*msg));
  r.Add("target", target.BaseName());
  r.Add("count", counted->second);
  ++counted->second;  // the message about to be written
  // A record that cannot be written (a full disk) does not stop the move:
  // it goes on as it would without records, and the write of the message
  // meets the fault next.
  if ((file.IsOpen() || file.Open(path)) && file.Write(r)) return true;
  Log().Level(105) << "Unable to write " << path << ". Errno: " << ErrnoText(errno) << '\n';
  file.Clear();
  return true;
}

void EndMove(MsgBase& source, bool moved) {
  if (auto* packets = dynamic_cast<PktBase*>(&source); packets != nullptr) {
    EndPacketMove(*packets, moved);
    return;
  }
  auto it = gMoves().records.find(MoveRecordPath(source));
  if (it != gMoves().records.end()) it->second.Clear();
}

void ForgetMoves() {
  Moves& m = gMoves();
  for (auto& [path, file] : m.records) {
    Record pending;
    if (!file.Read(pending)) file.Remove();
  }
  m.records.clear();
  m.targetCounts.clear();
  // A packet's moves are kept while its record is (a close that failed).
  std::erase_if(m.packets, [](const auto& p) { return !platform::FileExists(p.first); });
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

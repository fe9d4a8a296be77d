#include "outbound/move_record.h"

#include <cerrno>
#include <map>
#include <memory>

#include "bases/msg_base.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "outbound/record_file.h"
#include "outbound/route_record.h"
#include "outbound/unpack_record.h"

namespace {

struct Moves {
  std::map<MsgBase*, size_t> targetCounts;  // messages in each target, counted once a ScanDir
  std::map<std::string, RecordFile> records;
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

}  // namespace

std::string MoveRecordPath(MsgBase& source) {
  const std::string& name = source.BaseName();
  if (name.empty() || name[0] == '#') return {};
  if (name[0] == '$' || name[0] == '@') return name.substr(1) + std::string(kRecordExt);
  return platform::JoinPath(platform::StripTrailingSlash(name), ".bravik-move" + std::string(kRecordExt));
}

bool BeginMove(MsgBase& source, MsgBase& target, const cMSG* msg, const RawMsg* raw) {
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

void EndMove(MsgBase& source) {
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
}

void SettleMoveRecord(MsgBase& source) {
  const std::string path = MoveRecordPath(source);
  Record r;
  Pending p;
  if (path.empty() || !platform::FileExists(path)) return;
  if (ReadRecordAt(path, r) && ReadPending(r, p)) Settle(p);
  platform::RemoveFile(path);
}

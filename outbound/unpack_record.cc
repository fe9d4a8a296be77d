#include "outbound/unpack_record.h"

#include <cstring>
#include <utility>
#include <vector>

#include "bases/msg_base.h"
#include "bases/pkt_format.h"
#include "bases/pkt_reader.h"
#include "message/cmsg.h"
#include "message/via.h"

namespace {

bool SameField(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n) == 0; }

bool SameMessage(const cMSG& a, const cMSG& b) {
  return a.date == b.date && SameField(a.subject, b.subject, sizeof a.subject) &&
         SameField(a.fromName, b.fromName, sizeof a.fromName) && SameField(a.toName, b.toName, sizeof a.toName) &&
         a.body == b.body;
}

}  // namespace

std::string ClaimedName(const std::string& packet) { return packet + std::string(kClaimedExt); }
std::string UnpackRecordPath(const std::string& packet) { return packet + std::string(kRecordExt); }

Record MakeUnpackRecord(const UnpackProgress& p) {
  Record r;
  r.Add("kind", "unpack");
  r.Add("node", p.node);
  r.Add("packet", p.packet);
  r.Add("target", p.target);
  if (!p.loList.empty()) r.Add("lo-list", p.loList);
  r.Add("next", p.next);
  r.Add("count", p.count);
  if (p.upto != 0) r.Add("upto", p.upto);
  r.Add("check", p.check ? 1 : 0);
  if (p.loRedo != 0) r.Add("lo-redo", p.loRedo);
  return r;
}

bool ReadUnpackRecord(const Record& r, UnpackProgress& out) {
  const std::string* kind = r.Get("kind");
  const std::string* node = r.Get("node");
  const std::string* packet = r.Get("packet");
  const std::string* target = r.Get("target");
  if (kind == nullptr || *kind != "unpack" || node == nullptr || packet == nullptr || target == nullptr) return false;
  uint64_t check = 1;
  if (!r.GetNumber("next", out.next) || !r.GetNumber("count", out.count) || !r.GetNumber("check", check)) return false;
  out.check = check != 0;
  if (!r.GetNumber("lo-redo", out.loRedo)) out.loRedo = 0;
  if (!r.GetNumber("upto", out.upto)) out.upto = 0;
  out.node = *node;
  out.packet = *packet;
  out.target = *target;
  const std::string* lo = r.Get("lo-list");
  out.loList = lo != nullptr ? *lo : std::string();
  return true;
}

bool UnpackedMessageAt(std::string_view data, size_t& pos, cMSG& msg) {
  PktMsg m;
  if (pos < kPktHeaderSize || ReadPackedMsg(data, pos, m) != PktRead::Message) return false;
  msg.Clear();
  PackedToMsg(m, msg);
  DeleteOurVia(msg, msg.vias);
  DeleteOurVia(msg, msg.kludges);
  return true;
}

bool DecideWritten(MsgBase& target, std::string_view data, UnpackProgress& p) {
  if (!p.check) return false;
  p.check = false;
  // The batch's messages as unpacking writes them, with where each begins
  // and ends.
  struct Candidate {
    cMSG msg;
    size_t start;
    size_t end;
  };
  std::vector<Candidate> batch;
  size_t at = p.next;
  do {
    Candidate c;
    c.start = at;
    if (!UnpackedMessageAt(data, at, c.msg)) break;
    c.end = at;
    batch.push_back(std::move(c));
  } while (at < p.upto && at < data.size());
  size_t found = 0;  // the batch's messages up to here are written
  size_t count = 0;
  if (!batch.empty() && target.Rewind()) {
    do {
      if (count++ < p.count || found == batch.size()) continue;
      cMSG stored;
      if (!target.ReadMsg(stored)) continue;
      for (size_t i = found; i < batch.size(); ++i) {
        if (!SameMessage(stored, batch[i].msg)) continue;
        found = i + 1;
        break;
      }
    } while (target.Next());
    target.Rewind();  // lets go of the last message read
  } else {
    count = CountMessages(target);
  }
  if (found > 0) {
    for (size_t i = 0; i < found; ++i) {
      if (batch[i].msg.flags.Has(MsgFlag::FileAttached)) p.loRedo = batch[i].start;
    }
    p.next = batch[found - 1].end;
  }
  p.upto = 0;
  p.count = count;
  return true;
}

size_t CountMessages(MsgBase& base) {
  size_t n = 0;
  if (base.Rewind()) {
    do ++n;
    while (base.Next());
  }
  base.Rewind();
  return n;
}

bool BaseHoldsMessage(MsgBase& base, size_t from, const cMSG& m, size_t& count) {
  bool found = false;
  count = 0;
  if (base.Rewind()) {
    do {
      if (count++ < from || found) continue;
      cMSG stored;
      found = base.ReadMsg(stored) && SameMessage(stored, m);
    } while (base.Next());
  }
  base.Rewind();  // lets go of the last message read
  return found;
}

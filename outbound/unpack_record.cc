/*
 * Turns the progress of an unpack into a record and back, and works out how much of an interrupted
 * batch already reached the target base. DecideWritten rebuilds the batch from the packet's bytes,
 * lets BaseHoldsInOrder look for it in the target, and moves the progress behind the last message
 * found. The functions that walk a base rewind it before and after, so a caller loses its place in
 * it.
 */
#include "outbound/unpack_record.h"

#include <cstring>
#include <utility>
#include <vector>

#include "bases/msg_base.h"
#include "bases/pkt_format.h"
#include "bases/pkt_reader.h"
#include "message/cmsg.h"
#include "recovery/packet_probe.h"

namespace {

// Stops at the first NUL, so leftover bytes behind a terminator don't count, and at n, so an
// unterminated field is not overrun.
bool SameField(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n) == 0; }

// Addresses and flags are not compared; identical messages are told apart only by their place in
// the base.
bool SameMessage(const cMSG& a, const cMSG& b) {
  return a.date == b.date && SameField(a.subject, b.subject, sizeof a.subject) &&
         SameField(a.fromName, b.fromName, sizeof a.fromName) && SameField(a.toName, b.toName, sizeof a.toName) &&
         a.body == b.body;
}

}  // namespace

std::string ClaimedName(const std::string& packet) { return packet + std::string(recovery::kClaimedExt); }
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

// On false, `out` may already hold a new `next` or `count`.
bool ReadUnpackRecord(const Record& r, UnpackProgress& out) {
  const std::string* kind = r.Get("kind");
  const std::string* node = r.Get("node");
  const std::string* packet = r.Get("packet");
  const std::string* target = r.Get("target");
  if (kind == nullptr || *kind != "unpack" || node == nullptr || packet == nullptr || target == nullptr) return false;
  uint64_t check = 1;
  if (!r.GetNumber("next", out.next) || !r.GetNumber("count", out.count) || !r.GetNumber("check", check)) return false;
  out.check = check != 0;
  // Zero values are left out when the record is made, so a missing number reads as 0.
  if (!r.GetNumber("lo-redo", out.loRedo)) out.loRedo = 0;
  if (!r.GetNumber("upto", out.upto)) out.upto = 0;
  out.node = *node;
  out.packet = *packet;
  out.target = *target;
  const std::string* lo = r.Get("lo-list");
  out.loList = lo != nullptr ? *lo : std::string();
  return true;
}

void ToUnpacked(const PktMsg& packed, cMSG& msg) { recovery::ToUnpacked(packed, msg); }

bool UnpackedMessageAt(std::string_view data, size_t& pos, cMSG& msg) { return recovery::UnpackedAt(data, pos, msg); }

bool DecideWritten(MsgBase& target, std::string_view data, UnpackProgress& p) {
  if (!p.check) return false;
  p.check = false;
  // The batch's messages as unpacking writes them, with where each begins
  // and ends.
  std::vector<cMSG> batch;
  std::vector<size_t> starts, ends;
  size_t at = p.next;
  // The body runs before the test, so `upto` 0 still reads the one message at `next`.
  do {
    const size_t start = at;
    cMSG msg;
    if (!UnpackedMessageAt(data, at, msg)) break;
    batch.push_back(std::move(msg));
    starts.push_back(start);
    ends.push_back(at);
  } while (at < p.upto && at < data.size());
  size_t count = 0;
  const size_t found = BaseHoldsInOrder(target, p.count, batch, count);
  if (found > 0) {
    for (size_t i = 0; i < found; ++i) {
      if (batch[i].flags.Has(MsgFlag::FileAttached)) p.loRedo = starts[i];
    }
    // With ends 100, 150 and 200 and two found, `next` becomes 150; with none found it stays and
    // the whole batch is still to be written.
    p.next = ends[found - 1];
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

size_t BaseHoldsInOrder(MsgBase& base, size_t from, std::span<const cMSG> msgs, size_t& count) {
  size_t found = 0;
  count = 0;
  if (base.Rewind()) {
    do {
      // `count` goes up before anything is skipped, so it ends as the base's full total.
      if (count++ < from || found == msgs.size()) continue;
      cMSG stored;
      if (!base.ReadMsg(stored)) continue;
      // Starting at `found` lets one stored message match only one of two equal ones: for A, A, C,
      // a stored A gives 1, and a C after it gives 3.
      for (size_t i = found; i < msgs.size(); ++i) {
        if (!SameMessage(stored, msgs[i])) continue;
        found = i + 1;
        break;
      }
    } while (base.Next());
  }
  base.Rewind();  // lets go of the last message read
  return found;
}

bool BaseHoldsMessage(MsgBase& base, size_t from, const cMSG& m, size_t& count) {
  return BaseHoldsInOrder(base, from, std::span<const cMSG>(&m, 1), count) == 1;
}

// How each kind of step is settled from its last outcome. The files are
// looked at only for the sub-step that was under way, by the identity the
// log recorded; a file that is no longer that one (sent by the mailer,
// replaced, restored) is never cut or undone.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>

#include "bases/msg_base.h"
#include "bases/pkt_base.h"
#include "bases/pkt_format.h"
#include "core/busy_registry.h"
#include "core/checksum.h"
#include "core/log_stream.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "recovery/base_probe.h"
#include "recovery/busy_flag.h"
#include "recovery/fingerprint.h"
#include "recovery/lo_list.h"
#include "recovery/packet_probe.h"
#include "recovery/publish.h"
#include "recovery/recovery.h"

namespace recovery {

namespace {

std::string Text(const Record& r, std::string_view key) {
  const std::string* v = r.Get(key);
  return v != nullptr ? *v : std::string();
}

uint64_t Number(const Record& r, std::string_view key) {
  uint64_t v = 0;
  return r.GetNumber(key, v) ? v : 0;
}

// Adds the lines to the file list (lines there already stay once).
bool AddLoLines(const std::string& lo, const std::vector<std::string>& lines) {
  if (lo.empty() || lines.empty()) return true;
  LoList list;
  if (!list.LoadLo(lo)) return false;
  for (const std::string& line : lines) list.AddLo(line);
  return list.SaveLo(lo);
}

// Takes the paths that lines of a file list name out of it.
bool RemoveLoLines(const std::string& lo, const std::vector<std::string>& paths) {
  if (lo.empty() || paths.empty()) return true;
  LoList list;
  if (!list.LoadLo(lo)) return false;
  for (const std::string& p : paths) list.RemoveLo(p);
  return list.SaveLo(lo);
}

}  // namespace

bool Recovery::ReleaseSource(const Step& step) {
  const Record& in = step.intent;
  const std::string base = Text(in, "source-base");
  if (base.empty()) return true;  // the message stays in its base by design
  if (!Allowed(PlaceOfBase(base))) {
    Log().Level(100) << "Step " << step.id << " names the base " << base
                     << ", which the configuration does not name: left for the sysop." << '\n';
    return false;
  }
  const std::string key = Text(in, "source-msg");
  switch (RemoveMessage(base, key, Number(in, "source-fp"), Number(in, "raw") != 0)) {
    case Removal::Removed:
      Log().Level(102) << "Message " << key << " was " << (step.Kind() == kRoute ? "routed" : "moved")
                       << " by an interrupted run: deleted" << '\n';
      sourceReleased_ = true;
      return true;
    case Removal::Gone:
      sourceReleased_ = true;
      sourceGone_ = true;
      return true;
    case Removal::Failed: break;
  }
  Log().Level(100) << "Unable to delete message " << key << " of " << base
                   << ", which an interrupted run took out of it; a later run tries again." << '\n';
  delivered_.insert(base + '\n' + key + '\n' + Text(in, "source-fp"));
  return false;
}

// The base a step wrote into, to be asked what it holds. It is only read:
// a base the configuration no longer names (a Move taken out) is looked at
// as it is, never created.
std::unique_ptr<MsgBase> Recovery::OpenTarget(const std::string& target) const {
  const bool named = Allowed(PlaceOfBase(target));
  std::unique_ptr<MsgBase> base = OpenNamedBase(target, named ? kBaseTarget : kBaseScan);
  if (!base)
    Log().Level(100) << "Unable to open " << target << ", which an interrupted run wrote into: its step waits." << '\n';
  return base;
}

bool Recovery::SettleStep(Step& step, BusyFlag* held) {
  const std::string& kind = step.Kind();
  if (kind == kMove) return SettleMove(step);
  if (kind == kPacketMove) return true;  // settled with its packet
  if (kind != kRoute && kind != kUnpack) {
    Log().Level(100) << "Step " << step.id << " of an unknown kind '" << kind << "' is left as it is." << '\n';
    return false;
  }
  // A node's steps are settled under its flag. A route whose outcome is
  // undecided keeps the flag through a signal while it is settled, as it did
  // while it was written, and the flag names the run that wrote it: if this
  // run dies meanwhile, the next takes it over for the step.
  const bool undecided = kind == kRoute && step.LastOf(kWritten) == nullptr && Number(step.intent, "packed") == 0;
  const std::string token = Text(step.intent, "flag");
  BusyFlag own;
  BusyFlag& flag = held != nullptr ? *held : own;
  if (held == nullptr) {
    const std::string node = Text(step.intent, "node");
    if (!Allowed(node)) {
      Log().Level(100) << "Step " << step.id << " names the node " << node
                       << " outside the configured outbound: left for the sysop." << '\n';
      return false;
    }
    switch (undecided ? flag.TakeFor(node, token) : flag.Take(node)) {
      case TakeResult::Taken: break;
      case TakeResult::Busy:
        // The flag a dead copy left (its token says whose) is ours to settle
        // under; any other holder's flag makes the step wait.
        if (flag.TakeOver(node, token, undecided)) {
          Log().Level(101) << "Node " << node << " is Busy now. The flag is an interrupted run's: taken over to "
                           << "settle what it left." << '\n';
          break;
        }
        Log().Level(101) << "Node " << node << " is Busy now. What an interrupted run left on it waits." << '\n';
        return false;  // settled when this run takes the node
      case TakeResult::Failed:
        Log().Level(100) << "Unable to lock " << node << ". Errno: " << ErrnoText(errno) << '\n';
        return false;
    }
  }
  if (kind != kRoute) return SettleUnpack(step);
  // Under this run's own flag, the flag names the dead copy while the step
  // is settled (SettleNode makes it this run's again); should that fail, it
  // is kept all the same (a stop then leaves a flag that names this run:
  // stale, but no packet is sent that may hold the message whole).
  if (undecided && held != nullptr && flag.token() != token && !flag.HoldFor(token, true))
    KeepBusyFlag(flag.path(), true);
  bool keepFlag = false;
  const bool settled = SettleRoute(step, keepFlag);
  if (keepFlag) {
    Log().Level(100) << "Node " << Text(step.intent, "node")
                     << " stays flagged: a later run settles what an interrupted run left on it." << '\n';
    flag.Leave();
    return false;
  }
  return settled;
}

// A route: written, only the source is left to release; in flight, the
// packet is looked at: whole at its offset, the step was written; else the
// bytes behind the terminator go, and the message stays to be routed again.
bool Recovery::SettleRoute(Step& step, bool& keepFlag) {
  const Record& in = step.intent;
  // Written, or a step that only deletes a message packed before.
  if (step.LastOf(kWritten) != nullptr || Number(in, "packed") != 0) return ReleaseSource(step);
  const std::string packet = Text(in, "packet");
  const std::string temp = Text(in, "temp");
  if (!Allowed(packet) || (!temp.empty() && !Allowed(temp))) return false;
  if (!temp.empty() && platform::FileExists(temp)) platform::RemoveFile(temp);  // a new packet that got no name
  const uint64_t offset = Number(in, "offset"), size = Number(in, "size"), sum = Number(in, "sum");
  const uint64_t dev = Number(in, "packet-dev"), ino = Number(in, "packet-ino");
  // A new packet is the one named by the step only if it holds the message
  // where the step put it; an existing one must be the same file.
  const bool same = temp.empty() ? IsFile(packet, dev, ino) : platform::FileExists(packet);
  if (!same) return true;  // sent or replaced: the message stays in its base
  if (!PacketHolds(packet, offset, size, sum)) {
    if (temp.empty()) CutBack(packet, offset);
    return true;
  }
  if (!AddLoLines(Text(in, "lo"), in.All("lo-line"))) {
    Log().Level(100) << "Unable to save ?LO file" << '\n';
    keepFlag = true;
    return false;
  }
  if (ReleaseSource(step)) return true;
  // The source stays: the packet holds the message, and the log says so
  // before the flag goes (a mailer may send the packet then), or the flag
  // stays.
  keepFlag = !LogWritten(step);
  return false;
}

bool Recovery::LogWritten(Step& step) {
  if (settling_ == nullptr) return false;
  Record out;
  out.Add("what", kWritten);
  out.Add("packet", Text(step.intent, "packet"));
  bool ok = settling_->log.Append(LogEntry{Mark::Outcome, step.id, out});
  if (ok && level_ == Durability::Message) ok = settling_->log.Sync();
  if (!ok) {
    Log().Level(100) << "Unable to write " << settling_->log.path() << ". Errno: " << ErrnoText(errno) << '\n';
    return false;
  }
  step.outcomes.push_back(std::move(out));
  return true;
}

// A move: written, the source is released; in flight, the target is asked
// whether it holds the message behind the mark the step recorded.
bool Recovery::SettleMove(const Step& step) {
  const Record& in = step.intent;
  // Written or not, the target is asked: one restored from a backup or made
  // anew since no longer holds what the step wrote, and the message stays.
  std::unique_ptr<MsgBase> base = OpenTarget(Text(in, "target"));
  if (!base) return false;
  const bool raw = Number(in, "raw") != 0;
  const bool there = HoldsInOrder(*base, Number(in, "mark"), {Number(in, "source-fp")}, raw) == 1;
  base->Close();
  base->Reset();
  return !there || ReleaseSource(step);
}

// The moves out of a packet that is still the one they were made from are
// cut out of it together: those written, and those in flight that the
// target holds.
void Recovery::SettlePacketMoves(Adopted& from, std::vector<Step>& steps) {
  std::map<std::string, std::vector<Step*>> byPacket;
  for (Step& s : steps)
    if (!s.done && s.Kind() == kPacketMove) byPacket[Text(s.intent, "packet")].push_back(&s);
  for (auto& [packet, moves] : byPacket) {
    const Record& first = moves.front()->intent;
    const platform::FileInfo info = platform::StatSize(packet);
    const bool same = info.exists && info.dev == Number(first, "packet-dev") &&
                      info.ino == Number(first, "packet-ino") && info.size == Number(first, "packet-size");
    std::vector<PackedRef> cuts;
    if (!Allowed(packet)) {
      Log().Level(100) << "Moves out of " << packet
                       << " name a packet outside the configured bases: left for the sysop." << '\n';
      for (Step* s : moves) {
        from.waiting.push_back(*s);
        s->done = true;
      }
      continue;
    }
    if (same) {
      // Cut is what the targets hold, written or not (a target restored
      // since holds less): each target walked once.
      std::map<std::string, std::multiset<uint64_t>> held;
      bool asked = true;
      for (Step* s : moves) {
        const std::string target = Text(s->intent, "target");
        auto it = held.find(target);
        if (it == held.end()) {
          std::unique_ptr<MsgBase> base = OpenTarget(target);
          if (!base) {
            asked = false;
            break;
          }
          uint64_t mark = ~uint64_t{0};
          for (Step* t : moves)
            if (Text(t->intent, "target") == target) mark = std::min(mark, Number(t->intent, "mark"));
          it = held.emplace(target, PrintsBehind(*base, mark, false)).first;
          base->Close();
        }
        auto fp = it->second.find(Number(s->intent, "source-fp"));
        if (fp == it->second.end()) continue;
        it->second.erase(fp);
        cuts.push_back(PackedRef{Number(s->intent, "offset"), Number(s->intent, "sum")});
      }
      if (!asked || !CutMovedOut(packet, cuts)) {
        for (Step* s : moves) {
          from.waiting.push_back(*s);
          s->done = true;  // waits, not settled again below
        }
        continue;
      }
    }
    // Closed after its moves, sent, or cut now: nothing is left of them.
    for (Step* s : moves) {
      MarkDone(from, *s);
      s->done = true;
    }
  }
}

// What the target of an unpack holds, read once for all its batches: the
// marks and fingerprints of its messages in order, and for *.MSG files the
// identities of its files.
struct Recovery::TargetView {
  std::vector<std::pair<uint64_t, uint64_t>> prints;  // mark, fingerprint
  std::set<std::string> files;
};

bool Recovery::ViewTarget(const std::string& target, TargetView& view) const {
  std::unique_ptr<MsgBase> base = OpenTarget(target);
  if (!base) return false;
  if (base->Rewind()) {
    do {
      cMSG msg;
      if (base->ReadMsg(msg) == 1) view.prints.emplace_back(base->MsgMark(), Fingerprint(msg));
    } while (base->Next());
  }
  base->Close();
  if (!WritesWhole(target)) {
    const std::string dir = PlaceOfBase(target);
    std::vector<platform::DirEntry> entries;
    if (platform::ListDir(dir, "*.MSG", entries))
      for (const platform::DirEntry& e : entries)
        view.files.insert(platform::FileIdentityAt(platform::JoinPath(dir, e.name)));
  }
  return true;
}

// How many of a batch's messages (their fingerprints) the target holds: of
// *.MSG files named together, those of the identities the linking named
// (none without it: they were never named); of a Squish or JAM batch, all
// or none; else those found one after the other behind the mark.
size_t Recovery::BatchFound(const std::string& target, const Record& batch, const Record* linking,
                            const std::vector<uint64_t>& fps, const TargetView& view) const {
  size_t found = 0;
  if (linking != nullptr) {
    for (const std::string& id : linking->All("file")) {
      if (found == fps.size() || view.files.count(id) == 0) break;
      ++found;
    }
    return found;
  }
  if (Number(batch, "files") != 0) return 0;
  const uint64_t mark = Number(batch, "mark");
  for (const auto& [m, fp] : view.prints) {
    if (found == fps.size()) break;
    if (m > mark && fp == fps[found]) ++found;
  }
  return WritesWhole(target) && found != fps.size() ? 0 : found;
}

// An unpack: the claimed packet (still the file the step renamed) is given
// back from behind the last message known to be in the target.
bool Recovery::SettleUnpack(const Step& step) {
  const Record& in = step.intent;
  const std::string packet = Text(in, "packet");
  const std::string claimed = packet + std::string(kClaimedExt);
  if (!Allowed(packet)) return false;
  const Record* last = step.Last();
  const std::string what = last != nullptr ? Text(*last, "what") : std::string();
  if (what == kGiveBack) {
    const std::string temp = Text(*last, "temp");
    const uint64_t dev = Number(*last, "temp-dev"), ino = Number(*last, "temp-ino");
    if (IsFile(packet, dev, ino)) {  // renamed: only the claim is left
      platform::RemoveFile(claimed);
      return true;
    }
    if (Allowed(temp) && IsFile(temp, dev, ino) && platform::RenameNoReplace(temp, packet)) {
      platform::RemoveFile(claimed);
      return true;
    }
  }
  std::string data;
  if (!platform::ReadFile(claimed, data)) {
    if (errno == ENOENT) return true;  // never claimed, or gone
    Log().Level(100) << "Error reading " << claimed << Because(errno) << '\n';
    return false;
  }
  if (data.size() != Number(in, "packet-size") || Checksum(data) != Number(in, "packet-sum")) {
    // Not the packet the step claimed: where it stands is not known, so it
    // goes back whole, which loses nothing.
    Log().Level(100) << claimed << " is not the packet an interrupted run claimed: put back whole." << '\n';
    return platform::RenameNoReplace(claimed, packet);
  }
  // Every batch is looked for in the target, written or not: a target
  // restored from a backup or made anew since holds less than the log
  // says, and what it lacks goes back with the rest of the packet.
  size_t pos = kPktHeaderSize;
  TargetView view;
  bool viewed = false;
  for (size_t i = 0; i < step.outcomes.size(); ++i) {
    const Record& batch = step.outcomes[i];
    if (Text(batch, "what") != kBatch) continue;
    const Record* linking = nullptr;
    if (i + 1 < step.outcomes.size() && Text(step.outcomes[i + 1], "what") == kLinking) linking = &step.outcomes[i + 1];
    std::vector<uint64_t> fps;
    std::vector<size_t> ends;
    for (size_t at = Number(batch, "from"); at < Number(batch, "upto") && at < data.size();) {
      cMSG msg;
      if (!UnpackedAt(data, at, msg)) break;
      fps.push_back(Fingerprint(msg));
      ends.push_back(at);
    }
    if (!viewed && !ViewTarget(Text(in, "target"), view)) return false;
    viewed = true;
    const size_t found = BatchFound(Text(in, "target"), batch, linking, fps, view);
    pos = found > 0 ? ends[found - 1] : Number(batch, "from");
    if (found > 0 && !RemoveLoLines(Text(batch, "lo"), batch.All("lo-path"))) return false;
    if (found < fps.size()) break;
  }
  switch (GiveBack(*this, 0, claimed, data, pos, packet)) {
    case GiveBackResult::Done: break;
    case GiveBackResult::NameTaken:
      Log().Level(101) << "Packet " << packet << " came again while an interrupted unpack of it was left: " << claimed
                       << " waits for a later run." << '\n';
      return false;
    case GiveBackResult::Failed: return false;
  }
  // All of it unpacked: the APKT packet leaves the list that named it.
  if (pos + 2 >= data.size() && !platform::FileExists(packet)) RemoveLoLines(Text(in, "lo-list"), {packet});
  return true;
}

GiveBackResult GiveBack(Recovery& r, uint64_t step, const std::string& claimed, std::string_view data, size_t from,
                        const std::string& packet) {
  // What the step wrote is on disk (as Durability says) before the claim,
  // its source, goes or shrinks.
  r.Commit();
  // Nothing but the terminator left: all of it is in the target.
  const bool ended = from + 2 >= data.size() && (from >= data.size() || (data[from] == 0 && data[from + 1] == 0));
  if (ended || from >= data.size()) {
    if (platform::RemoveFile(claimed) || errno == ENOENT) return GiveBackResult::Done;
    Log().Level(100) << "Unable to delete " << claimed << ". Errno: " << ErrnoText(errno) << '\n';
    return GiveBackResult::Failed;
  }
  if (from <= kPktHeaderSize) {
    if (platform::RenameNoReplace(claimed, packet)) return GiveBackResult::Done;
    return errno == EEXIST ? GiveBackResult::NameTaken : GiveBackResult::Failed;
  }
  Publication rest;
  bool ok = rest.Create(std::string(platform::DirPart(packet)), kGiveBackPrefix) &&
            rest.file().Write(data.substr(0, kPktHeaderSize)) && rest.file().Write(data.substr(from)) &&
            (r.level() == Durability::None || rest.file().DataSync());
  if (ok) {
    const platform::FileInfo info = platform::StatSize(rest.temp());
    Record out;
    out.Add("from", from);
    out.Add("temp", rest.temp());
    out.Add("temp-dev", static_cast<uint64_t>(info.dev));
    out.Add("temp-ino", static_cast<uint64_t>(info.ino));
    // A give-back that cannot be logged does not happen: the claim stays,
    // and the step's log says where the rest begins.
    if (r.Outcome(step, kGiveBack, std::move(out)) && rest.Publish(packet, false)) {
      if (platform::RemoveFile(claimed) || errno == ENOENT) return GiveBackResult::Done;
      Log().Level(100) << "Unable to delete " << claimed << ". Errno: " << ErrnoText(errno) << '\n';
      return GiveBackResult::Failed;
    }
    if (errno == EEXIST) return GiveBackResult::NameTaken;
  }
  Log().Level(100) << "Unable to put back " << packet << ". Errno: " << ErrnoText(errno) << '\n';
  return GiveBackResult::Failed;
}

}  // namespace recovery

#include "outbound/unpack.h"

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bases/msg_base.h"
#include "bases/pkt_reader.h"
#include "core/ascii.h"
#include "core/checksum.h"
#include "core/file_utils.h"
#include "core/log_stream.h"
#include "core/mapped_file.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "outbound/attach_lo.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "outbound/unpack_record.h"
#include "recovery/base_probe.h"
#include "recovery/busy_flag.h"
#include "recovery/lo_list.h"
#include "recovery/packet_probe.h"
#include "recovery/publish.h"
#include "recovery/record_file.h"
#include "recovery/recovery.h"

namespace {

// A zone directory beside the outbound: its exact name, a dot and three
// hexadecimal digits.
bool IsZoneDirName(std::string_view name, std::string_view outbound) {
  if (name.size() != outbound.size() + 4 || name.substr(0, outbound.size()) != outbound) return false;
  if (name[outbound.size()] != '.') return false;
  return IsHexNumber(name.substr(outbound.size() + 1)) != 0;
}

// The files of a directory that may be unpacked: plain files that are not
// read-only or hidden.
std::vector<std::string> PlainFiles(const std::string& dir, std::string_view pattern) {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> out;
  if (!platform::ListDir(dir, pattern, entries)) return out;
  for (const platform::DirEntry& e : entries) {
    if (!e.info.exists || e.info.isDir || e.info.hidden || e.info.readOnly) continue;
    out.push_back(platform::JoinPath(dir, e.name));
  }
  return out;
}

// Maps the whole packet (read without a copy, see core/mapped_file.h: no
// other program shortens a packet under its node's flag); false after
// logging (the packet stays).
bool ReadPacket(const std::string& path, MappedFile& data) {
  platform::File f = platform::Open(path, platform::OpenMode::Read);
  // Gone since the directory was listed: another copy unpacked it under
  // the node's flag, between the listing and this copy's turn.
  if (!f.IsOpen() && errno == ENOENT) return false;
  if (!f.IsOpen()) {
    Log().Level(100) << "Unable to open " << path << Because(errno) << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return false;
  }
  int64_t size = f.Size();
  if (size < 0) {
    Log().Level(100) << "Error reading " << path << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return false;
  }
  if (size == 0) {
    Log().Level(101) << "Packet " << path << " have null size. Skipped." << '\n';
    return false;
  }
  if (static_cast<uint64_t>(size) < kMinPacketSize) {
    Log().Level(100) << "Packet " << path << " is wrong." << '\n';
    return false;
  }
  Log().Level(102) << "Unpack " << path << '\n';
  if (!data.Map(f, static_cast<size_t>(size))) {
    Log().Level(100) << "Error reading " << path << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return false;
  }
  return true;
}

// The ?UT packets of one directory and, with an APKT directory, its ?LO
// lists.
void UnpackFiles(UnpackJob& job, const std::string& dir) {
  Log().Level(105) << "Unpack by mask " << dir << "/*.?UT" << '\n';
  recovery::RemoveLeftTemps(dir, recovery::kGiveBackPrefix);
  std::vector<std::string> packets = PlainFiles(dir, "*.?UT");
  // Claims whose packet name is free: what an interrupted run left that
  // its step log did not settle (it had none, or the claim was restored).
  for (const std::string& f : PlainFiles(dir, std::string("*.?UT") + std::string(recovery::kClaimedExt))) {
    std::string packet = f.substr(0, f.size() - recovery::kClaimedExt.size());
    if (!platform::FileExists(packet)) packets.push_back(std::move(packet));
  }
  for (const std::string& f : packets) DoRepackBundle(job, f);
  if (!OutboundCfg().HasApktDir()) return;
  Log().Level(105) << "Unpack by mask " << dir << "/*.?LO" << '\n';
  for (const std::string& f : PlainFiles(dir, "*.?LO")) DoRepackBundle(job, f);
}

// The claimed packet and its step.
struct Claim {
  std::string packet;  // the packet's own name
  std::string claimed;
  MappedFile map;
  std::string_view data;  // the claimed packet's bytes, in map
  uint64_t step = 0;
};

// What is left of the claimed packet from `from` on goes back under the
// packet's name. When the name is taken meanwhile, the rest stays claimed
// and its step for a later run.
void GiveBack(Claim& c, size_t from) {
  switch (recovery::GiveBack(recovery::Steps(), c.step, c.claimed, c.data, from, c.packet)) {
    case recovery::GiveBackResult::Done: recovery::Steps().Done(c.step); return;
    case recovery::GiveBackResult::NameTaken:
      Log().Level(100) << "Unable to put back " << c.packet << ". Errno: " << ErrnoText(EEXIST) << '\n';
      break;
    case recovery::GiveBackResult::Failed: break;
  }
  MarkFailure("the outbound could not be unpacked completely");
  // The step stays open: a later run gives the rest back.
}

// The claim of a packet unpacked whole goes, after the group commit that
// put its messages on disk; false (the step stays open, a later run
// removes the claim) when it cannot be deleted.
bool RemoveClaim(const std::string& claimed, uint64_t step) {
  if (!platform::RemoveFile(claimed)) {
    Log().Level(100) << "Unable to delete " << claimed << ". Errno: " << ErrnoText(errno) << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return false;
  }
  recovery::Steps().Done(step);
  return true;
}

// Packets whose claims wait for one group commit at most.
constexpr size_t kClaimsPerCommit = 100;

// The node base whose busy flag covers the packet: a ?UT packet's own base,
// an APKT packet's the file list's.
std::string NodeOf(const UnpackJob& job, const std::string& packet) {
  std::string owner = job.apktList != nullptr ? CurrentPacket() : packet;
  size_t dot = owner.rfind('.');
  return dot == std::string::npos ? owner : owner.substr(0, dot);
}

// The target's mark, asked once (and again after a batch into Squish or
// JAM, where it is cheap).
uint64_t TargetMark(UnpackJob& job) {
  if (!job.markKnown) {
    job.mark = recovery::HighMark(job.target);
    job.markKnown = true;
  }
  return job.mark;
}

}  // namespace

std::vector<std::string> OutboundDirs() {
  std::vector<std::string> dirs;
  const OutboundSettings& s = OutboundCfg();
  if (!s.HasOutbound()) return dirs;
  std::string out = platform::StripTrailingSlash(s.outbound);
  std::string parent(platform::DirPart(out));
  // assign, not = "/": GCC 12 warns falsely there (-Wrestrict)
  if (parent.empty() && platform::IsAbsolute(out)) parent.assign(1, '/');
  std::string name(platform::FilePart(out));
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDir(parent.empty() ? "." : parent, name + ".*", entries)) return dirs;
  for (const platform::DirEntry& e : entries) {
    if (e.info.isDir && (e.name == name || IsZoneDirName(e.name, name)))
      dirs.push_back(platform::JoinPath(parent, e.name));
  }
  return dirs;
}

int UnpackOutbound(MsgBase& target) {
  target.Rewind();
  UnpackJob job{target};
  job.commitTogether = true;
  for (const std::string& dir : OutboundDirs()) UnpackDir(job, dir);
  FinishUnpacked(job);
  return 1;
}

void UnpackDir(UnpackJob& job, const std::string& dir) {
  // Point directories first: every *.pnt directory holds the ?UT packets
  // and ?LO lists of the points of one node.
  std::vector<platform::DirEntry> points;
  if (platform::ListDir(dir, "*.PNT", points)) {
    for (const platform::DirEntry& e : points) {
      if (e.info.isDir) UnpackFiles(job, platform::JoinPath(dir, e.name));
    }
  }
  UnpackFiles(job, dir);
}

void DoRepackBundle(UnpackJob& job, const std::string& path) {
  Log().Level(105) << "DoRepackBundle.Name == " << path << '\n';
  // The upper-case copy only tells the kind of file; every name used keeps
  // the case it has on disk.
  std::string_view file = platform::FilePart(path);
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= file.size()) return;
  std::string ext(file.substr(dot + 1));
  for (char& c : ext) c = AsciiUpper(c);
  if (std::string_view("FCDOH").find(ext[0]) == std::string_view::npos) return;
  std::string base = path.substr(0, path.size() - (file.size() - dot));
  CurrentPacket() = path;
  auto held = job.heldFlags.find(base);
  std::unique_ptr<BusyFlag> flag = held != job.heldFlags.end() ? std::move(held->second) : std::make_unique<BusyFlag>();
  if (held != job.heldFlags.end()) job.heldFlags.erase(held);
  switch (recovery::Steps().TakeNode(*flag, base, FlagUse::TakeAway)) {
    case TakeResult::Failed:
      // The flag could not be made (a full or failing disk): the packet
      // stays, and the operator learns why.
      Log().Level(100) << "Unable to lock " << path << ". Errno: " << ErrnoText(errno) << '\n';
      MarkFailure("the outbound could not be unpacked completely");
      return;
    case TakeResult::Busy: Log().Level(101) << "Packet " << path << " is locked." << '\n'; return;
    case TakeResult::Taken: break;
  }
  if (!recovery::Steps().SettleNode(base, *flag)) return;  // the flag stays for the next run (said why)
  const size_t waiting = job.doneClaims.size();
  if (ext.back() == 'T') UnpackPacket(job, path);
  UnpackApkt(job, path);
  if (job.doneClaims.size() == waiting) return;  // the flag goes with this object
  // A claim waits for the group commit: the node stays ours until it goes.
  job.heldFlags.emplace(base, std::move(flag));
  if (job.doneClaims.size() >= kClaimsPerCommit) FinishUnpacked(job);
}

void FinishUnpacked(UnpackJob& job) {
  if (!job.doneClaims.empty()) {
    // Every message of these packets is in the target, on disk as
    // Durability says before any claim goes.
    recovery::Steps().Commit();
    for (const auto& [claimed, step] : job.doneClaims) RemoveClaim(claimed, step);
    job.doneClaims.clear();
  }
  job.heldFlags.clear();
}

UnpackResult UnpackPacket(UnpackJob& job, const std::string& path) {
  const std::string claimed = ClaimedName(path);
  if (platform::FileExists(claimed)) {
    // A claim no step names (its run kept no log: a full disk) goes back
    // whole while the name is free: its messages may be in the target
    // already, but none is lost.
    if (!recovery::Steps().Waits(path) && platform::RenameNoReplace(claimed, path)) {
      Log().Level(100) << "Packet " << path << " was claimed by an interrupted run that kept no step log: "
                       << "put back whole." << '\n';
      return UnpackPacket(job, path);
    }
    // An interrupted unpack whose rest could not go back yet: a packet of
    // the name came meanwhile. It waits for a later run.
    Log().Level(101) << "Packet " << path << " waits: " << claimed << " of an interrupted unpack is left." << '\n';
    return UnpackResult::Kept;
  }
  MappedFile data;
  if (!ReadPacket(path, data)) return UnpackResult::Kept;
  Record in;
  in.Add("node", NodeOf(job, path));
  in.Add("flag", platform::ProcessToken());  // the node's flag, if this run dies holding it
  in.Add("packet", path);
  // The claim is known by its bytes: the same packet restored from a copy
  // is still the one the step stands in.
  in.Add("packet-size", data.bytes().size());
  in.Add("packet-sum", Checksum(data.bytes()));
  in.Add("target", job.target.BaseName());
  if (job.apktList != nullptr) in.Add("lo-list", CurrentPacket());
  const uint64_t step = recovery::Steps().Begin(recovery::kUnpack, std::move(in));
  if (step == recovery::kRefused) {
    MarkFailure("the outbound could not be unpacked completely");
    return UnpackResult::Kept;
  }
  if (!platform::RenameNoReplace(path, claimed)) {
    Log().Level(100) << "Unable to rename " << path << " to " << claimed << ". Errno: " << ErrnoText(errno) << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    recovery::Steps().Done(step);
    return UnpackResult::Kept;
  }
  return UnpackClaimed(job, path, step, data);
}

namespace {

// The messages of a packet are written in batches: each batch is announced
// by one record and, in a Squish or JAM target, is one change of the base.
// A message with attached files goes alone, so that its files leave the
// file list only once it is in the target.
constexpr size_t kBatchMessages = 1000;
constexpr size_t kBatchBytes = size_t{1} << 20;
// Into *.MSG files a batch holds its files open until they are named.
constexpr size_t kFileBatchMessages = 200;

struct Unpacked {
  cMSG msg;
  size_t start;  // where it begins and ends in the packet
  size_t end;
};

// The next batch from pos on; pos moves behind it. r: how the read after
// the batch went (Message when the batch ended at a bound).
void NextBatch(std::string_view data, size_t& pos, size_t most, std::vector<Unpacked>& batch, PktRead& r) {
  batch.clear();
  size_t bytes = 0;
  r = PktRead::Message;
  while (batch.size() < most && bytes < kBatchBytes) {
    PktMsg m;
    size_t at = pos;
    r = ReadPackedMsg(data, at, m);
    if (r != PktRead::Message) return;
    Unpacked u{cMSG(), pos, at};
    ToUnpacked(m, u.msg);
    const bool attach = u.msg.flags.Has(MsgFlag::FileAttached);
    if (attach && !batch.empty()) return;
    batch.push_back(std::move(u));
    bytes += at - pos;
    pos = at;
    if (attach) return;
  }
}

MessageResult WriteUnpacked(UnpackJob& job, cMSG& msg);

// The file list a message's attached files leave when it is unpacked, and
// the paths that leave it (for the batch's outcome: a run that settles the
// batch takes them out of the list if the message is in the target).
std::vector<std::string> LoPathsLeaving(const UnpackJob& job, const cMSG& msg, std::string& loPath) {
  std::vector<std::string> paths;
  if (!msg.flags.Has(MsgFlag::FileAttached)) return paths;
  LoList lo;
  if (job.apktList != nullptr) {
    lo = *job.apktList;
    loPath = CurrentPacket();
  } else {
    loPath = LoPathFor(CurrentPacket());
    if (!lo.LoadLo(loPath)) return paths;
  }
  const std::vector<std::string> before = lo.entries();
  AttachesFromLo(msg, lo);
  for (size_t i = 0; i < before.size() && i < lo.entries().size(); ++i) {
    const std::string& was = before[i];
    if (was.empty() || was[0] == '~' || lo.entries()[i].empty() || lo.entries()[i][0] != '~') continue;
    paths.push_back(was[0] == '^' || was[0] == '#' ? was.substr(1) : was);
  }
  return paths;
}

// A Squish or JAM batch is one change of the base; *.MSG files are named
// together once written, but not a message whose attached files leave the
// file list: it must be in the base first.
bool NamedTogether(const UnpackJob& job, const std::vector<Unpacked>& batch) {
  const bool alone = batch.size() == 1 && batch.front().msg.flags.Has(MsgFlag::FileAttached);
  return !recovery::WritesWhole(job.target.BaseName()) && !alone;
}

// The batch about to be written: where it begins and ends in the packet,
// the target's mark, and the file-list lines that go with it. False when
// it could not be logged (a full disk, logged): the batch is not written.
bool LogBatch(UnpackJob& job, const Claim& c, size_t start, size_t end, const std::vector<Unpacked>& batch) {
  if (c.step == 0) return true;
  Record out;
  out.Add("from", start);
  out.Add("upto", end);
  out.Add("mark", TargetMark(job));
  if (NamedTogether(job, batch)) out.Add("files", 1);
  std::string lo;
  const std::vector<std::string> paths = LoPathsLeaving(job, batch.front().msg, lo);
  if (!paths.empty()) {
    out.Add("lo", lo);
    for (const std::string& path : paths) out.Add("lo-path", path);
  }
  return recovery::Steps().Outcome(c.step, recovery::kBatch, std::move(out));
}

// The files the batch's messages are about to become, named in order: a
// run that settles the batch counts those it finds, never another
// program's copy of one of them. False when they could not be logged.
bool LogLinking(UnpackJob& job, const Claim& c) {
  std::vector<std::string> ids = job.target.BatchIdentities();
  if (c.step == 0 || ids.empty()) return true;
  Record out;
  for (std::string& id : ids) out.Add("file", std::move(id));
  if (recovery::Steps().Outcome(c.step, recovery::kLinking, std::move(out))) return true;
  MarkFailure("the outbound could not be unpacked completely");
  return false;
}

// The batch is in the target. Nothing is synced for it: the claim, the
// source of the step, stays until the group commit before it goes.
void LogWritten(UnpackJob& job, const Claim& c, size_t end) {
  if (recovery::WritesWhole(job.target.BaseName())) job.markKnown = false;
  if (c.step == 0) return;
  Record out;
  out.Add("upto", end);
  recovery::Steps().Outcome(c.step, recovery::kWritten, std::move(out));
}

}  // namespace

// Unpacks the claimed packet batch by batch; the claim goes when all of it
// is in the target.
UnpackResult UnpackClaimed(UnpackJob& job, const std::string& packet, uint64_t step, MappedFile& data) {
  Claim c;
  c.packet = packet;
  c.claimed = ClaimedName(packet);
  c.step = step;
  c.map = std::move(data);
  c.data = c.map.bytes();
  size_t pos = kPktHeaderSize;
  const bool wholeBatches = recovery::WritesWhole(job.target.BaseName());
  std::vector<Unpacked> batch;
  for (;;) {
    const size_t start = pos;
    PktRead r;
    NextBatch(c.data, pos, wholeBatches ? kBatchMessages : kFileBatchMessages, batch, r);
    if (batch.empty()) {
      if (r == PktRead::End) break;
      Log().Level(100) << "   Error: Destroyed packet." << '\n';
      MarkFailure("the outbound packet '" + packet + "' is damaged: " +
                  (start + 2 > c.data.size() ? std::string("it ends without its terminator, behind its last message")
                                             : std::string("what could not be read is left in the outbound")));
      GiveBack(c, start);
      return UnpackResult::Kept;
    }
    if (!LogBatch(job, c, start, pos, batch)) {
      MarkFailure("the outbound could not be unpacked completely");
      GiveBack(c, start);
      return UnpackResult::Kept;
    }
    const bool batched = (wholeBatches ? batch.size() > 1 : NamedTogether(job, batch)) && job.target.BeginBatch() == 1;
    size_t written = 0;
    MessageResult w = MessageResult::Written;
    for (Unpacked& u : batch) {
      w = WriteUnpacked(job, u.msg);
      if (w != MessageResult::NotWritten) ++written;
      if (w != MessageResult::Written) break;
    }
    if (batched && !LogLinking(job, c)) {
      job.target.DropBatch();
      written = 0;
      w = MessageResult::NotWritten;
    } else if (batched && job.target.EndBatch() != 1) {
      if (w == MessageResult::Written) {
        Log().Level(100) << "   Unable to write message to base " << job.target.BaseName() << '\n';
        MarkFailure("the outbound could not be unpacked completely");
      }
      written = 0;
      w = MessageResult::NotWritten;
    }
    if (w == MessageResult::Written) {
      LogWritten(job, c, pos);
      c.map.Forget(pos);  // read and written: its pages may go
      continue;
    }
    // A message in the target whose file list could not be saved leaves
    // the packet too.
    const size_t from = written == 0                        ? start
                        : w == MessageResult::WrittenFailed ? batch[written - 1].end
                                                            : batch[written].start;
    if (written > 0) LogWritten(job, c, from);
    GiveBack(c, from);
    return UnpackResult::Kept;
  }
  // Walked to the terminator: every message is in the target, on disk
  // before the claim goes (with the claims of other packets, when the
  // outbound is unpacked; a packet of a file list goes at once, with its
  // entry).
  if (job.commitTogether && job.apktList == nullptr) {
    job.doneClaims.emplace_back(c.claimed, c.step);
    return UnpackResult::Unpacked;
  }
  recovery::Steps().Commit();
  return RemoveClaim(c.claimed, c.step) ? UnpackResult::Unpacked : UnpackResult::Kept;
}

MessageResult UnpackMessage(UnpackJob& job, const PktMsg& packed) {
  cMSG msg;
  ToUnpacked(packed, msg);
  return WriteUnpacked(job, msg);
}

namespace {

MessageResult WriteUnpacked(UnpackJob& job, cMSG& msg) {
  // The attached files leave the file list they were routed into; the list
  // is read before the message is written, so that a list that cannot be
  // read keeps the message in its packet.
  LoList own;
  LoList* lo = job.apktList;
  std::string loPath;
  const bool attach = msg.flags.Has(MsgFlag::FileAttached);
  if (attach && lo == nullptr) {
    loPath = LoPathFor(CurrentPacket());
    if (!own.LoadLo(loPath)) {
      Log().Level(100) << "Unable to read ?LO file" << '\n';
      MarkFailure("the outbound could not be unpacked completely");
      Log().Level(105) << "Name == " << loPath << '\n';
      return MessageResult::NotWritten;
    }
    lo = &own;
  }
  if (!job.target.WriteNewMsg(msg)) {
    Log().Level(100) << "   Unable to write message to base " << job.target.BaseName() << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return MessageResult::NotWritten;
  }
  if (!attach) return MessageResult::Written;
  AttachesFromLo(msg, *lo);
  if (lo == &own && !own.SaveLo(loPath)) {
    Log().Level(100) << "Unable to save ?LO file" << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    Log().Level(105) << "Name == " << loPath << '\n';
    return MessageResult::WrittenFailed;
  }
  return MessageResult::Written;
}

}  // namespace

void UnpackApkt(UnpackJob& job, const std::string& path) {
  Log().Level(105) << "Unpack APkt " << path << '\n';
  if (!OutboundCfg().HasApktDir()) return;
  LoList lo;
  if (!lo.LoadLo(path)) {
    Log().Level(100) << "Unable to read ?LO file" << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    Log().Level(105) << "Name == " << path << '\n';
    return;
  }
  for (size_t i = 0; i < lo.entries().size(); ++i) {
    std::string entry = lo.entries()[i];
    if (entry.empty() || entry[0] == '~') continue;
    if (entry[0] == '^' || entry[0] == '#') entry.erase(0, 1);
    if (!FileInAPKT(entry)) continue;
    job.apktList = &lo;
    UnpackResult r = UnpackPacket(job, entry);
    job.apktList = nullptr;
    // The entry goes only with its packet: a packet that stays is still sent.
    if (r == UnpackResult::Unpacked) lo.RemoveLo(entry);
  }
  if (!lo.SaveLo(path)) {
    Log().Level(100) << "Unable to save ?LO file" << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    Log().Level(105) << "Name == " << path << '\n';
  }
}

bool FileInAPKT(std::string_view entry) {
  Log().Level(105) << "_FileInAPKT: Check '" << entry << "' in APKT dir?" << '\n';
  std::string path = platform::NormalizePath(entry);
  if (platform::DirPart(path) != platform::StripTrailingSlash(OutboundCfg().apktDir)) return false;
  Log().Level(105) << "_FileInAPKT: Check '" << entry << "' is a PKT?" << '\n';
  std::string_view file = platform::FilePart(path);
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || !EqualNoCase(file.substr(dot), ".PKT")) return false;
  Log().Level(105) << "_FileInAPKT: Ok. '" << entry << "' is a PKT." << '\n';
  return true;
}

void SettleOldUnpack(UnpackProgress p) {
  const std::string claimed = ClaimedName(p.packet);
  if (!platform::FileExists(claimed)) {  // all of it was unpacked
    platform::RemoveFile(UnpackRecordPath(p.packet));
    return;
  }
  BusyFlag flag;
  if (flag.Take(p.node, FlagUse::TakeAway) != TakeResult::Taken) {
    Log().Level(101) << "Packet " << p.packet << " is locked." << '\n';
    return;
  }
  std::unique_ptr<MsgBase> target = MakeBase(p.target);
  if (!target || !target->Set(p.target, kBaseTarget) || target->Open() != 1) {
    Log().Level(100) << "   Unable to write message to base " << p.target << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return;
  }
  std::string data;
  if (!platform::ReadFile(claimed, data)) return;
  if (p.check) DecideWritten(*target, data, p);
  target->Close();
  if (recovery::GiveBack(recovery::Steps(), 0, claimed, data, p.next, p.packet) == recovery::GiveBackResult::Done)
    platform::RemoveFile(UnpackRecordPath(p.packet));
}

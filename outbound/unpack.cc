#include "outbound/unpack.h"

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bases/msg_base.h"
#include "bases/pkt_reader.h"
#include "core/ascii.h"
#include "core/file_utils.h"
#include "core/log_stream.h"
#include "core/mapped_file.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "outbound/attach_lo.h"
#include "outbound/busy_flag.h"
#include "outbound/lo_list.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "outbound/record_file.h"
#include "outbound/unpack_record.h"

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
  std::vector<std::string> packets = PlainFiles(dir, "*.?UT");
  // Packets a killed run claimed and no packet of the name came since.
  for (const std::string& f : PlainFiles(dir, std::string("*.?UT") + std::string(kClaimedExt))) {
    std::string packet = f.substr(0, f.size() - kClaimedExt.size());
    if (!platform::FileExists(packet)) packets.push_back(packet);
  }
  for (const std::string& f : packets) DoRepackBundle(job, f);
  if (!OutboundCfg().HasApktDir()) return;
  Log().Level(105) << "Unpack by mask " << dir << "/*.?LO" << '\n';
  for (const std::string& f : PlainFiles(dir, "*.?LO")) DoRepackBundle(job, f);
}

// The claimed packet, its record and where its unpacking stands.
struct Claim {
  std::string packet;  // the packet's own name
  std::string claimed;
  MappedFile map;
  std::string_view data;  // the claimed packet's bytes, in map
  RecordFile record;
  UnpackProgress progress;
};

// The node base whose busy flag covers the packet: a ?UT packet's own base,
// an APKT packet's the file list's.
std::string NodeOf(const UnpackJob& job, const std::string& packet) {
  std::string owner = job.apktList != nullptr ? CurrentPacket() : packet;
  size_t dot = owner.rfind('.');
  return dot == std::string::npos ? owner : owner.substr(0, dot);
}

// A record that cannot be written (a full disk) does not stop the unpack:
// it goes on as it would without records, and the write of the message
// meets the fault next.
void SaveProgress(Claim& c, uint64_t next, uint64_t count, uint64_t upto = 0) {
  c.progress.next = next;
  c.progress.count = count;
  c.progress.upto = upto;
  c.progress.check = true;
  if (c.record.Write(MakeUnpackRecord(c.progress))) return;
  Log().Level(105) << "Unable to write " << c.record.path() << ". Errno: " << ErrnoText(errno) << '\n';
  c.record.Clear();
}

// What is left of the claimed packet from `from` on goes back under the
// packet's name: its header and those bytes. A packet with nothing left
// behind its header is deleted. When the name is taken meanwhile, the rest
// stays claimed, to be resumed by the next run.
void GiveBack(Claim& c, size_t from, uint64_t count) {
  bool done = false;
  if (from >= c.data.size()) {
    done = platform::RemoveFile(c.claimed);
  } else if (from == kPktHeaderSize) {
    done = platform::RenameNoReplace(c.claimed, c.packet);
  } else {
    std::string rest(c.data.substr(0, kPktHeaderSize));
    rest.append(c.data.substr(from));
    std::string tmp = c.claimed + ".tmp";
    done = platform::WriteFileAtomic(tmp, rest) && platform::RenameNoReplace(tmp, c.packet);
    if (done) {
      platform::RemoveFile(c.claimed);
    } else {
      platform::RemoveFile(tmp);
    }
  }
  if (done) {
    c.record.Remove();
    return;
  }
  Log().Level(100) << "Unable to put back " << c.packet << ". Errno: " << ErrnoText(errno) << '\n';
  MarkFailure("the outbound could not be unpacked completely");
  SaveProgress(c, from, count);
}

// The attached files of a message the killed run wrote into the target
// leave the file list again (which changes nothing when that was done).
void RedoLoRemoval(const UnpackJob& job, const Claim& c) {
  size_t at = c.progress.loRedo;
  cMSG msg;
  if (!UnpackedMessageAt(c.data, at, msg)) return;
  LoList own;
  LoList* lo = job.apktList;
  const std::string loPath = LoPathFor(CurrentPacket());
  if (lo == nullptr && own.LoadLo(loPath)) lo = &own;
  if (lo != nullptr) AttachesFromLo(msg, *lo);
  if (lo == &own) own.SaveLo(loPath);
}

// Opens the claim of a packet: a new claim starts behind the header with
// a fresh record; a resumed one where its record stands, once it is decided
// whether the message it names is in the target already.
bool OpenClaim(UnpackJob& job, Claim& c, bool resumed, size_t& pos) {
  const std::string recordPath = UnpackRecordPath(c.packet);
  Record r;
  const bool known = resumed && ReadRecordAt(recordPath, r) && ReadUnpackRecord(r, c.progress);
  if (!c.map.IsMapped()) {
    platform::File f = platform::Open(c.claimed, platform::OpenMode::Read);
    const int64_t size = f.IsOpen() ? f.Size() : -1;
    if (size > 0) c.map.Map(f, static_cast<size_t>(size));
  }
  c.data = c.map.bytes();
  if (c.data.size() < kPktHeaderSize) {
    Log().Level(100) << "Error reading " << c.claimed << Because(errno) << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return false;
  }
  if (!c.record.Open(recordPath))
    Log().Level(105) << "Unable to create " << recordPath << ". Errno: " << ErrnoText(errno) << '\n';
  pos = kPktHeaderSize;
  if (known && c.progress.next >= kPktHeaderSize && c.progress.next <= c.data.size()) {
    if (DecideWritten(job.target, c.data, c.progress)) {
      job.targetCount = c.progress.count;
      job.countKnown = true;
    }
    pos = c.progress.next;
    if (c.progress.loRedo != 0) RedoLoRemoval(job, c);
    c.progress.loRedo = 0;
  }
  if (!job.countKnown) {
    job.targetCount = CountMessages(job.target);
    job.countKnown = true;
  }
  c.progress.node = NodeOf(job, c.packet);
  c.progress.packet = c.packet;
  c.progress.target = job.target.BaseName();
  c.progress.loList = job.apktList != nullptr ? CurrentPacket() : std::string();
  return true;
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
  for (const std::string& dir : OutboundDirs()) UnpackDir(job, dir);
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
  BusyFlag flag;
  switch (flag.Take(base)) {
    case TakeResult::Failed:
      // The flag could not be made (a full or failing disk): the packet
      // stays, and the operator learns why.
      Log().Level(100) << "Unable to lock " << path << ". Errno: " << ErrnoText(errno) << '\n';
      MarkFailure("the outbound could not be unpacked completely");
      return;
    case TakeResult::Busy: Log().Level(101) << "Packet " << path << " is locked." << '\n'; return;
    case TakeResult::Taken: break;
  }
  if (ext.back() == 'T') UnpackPacket(job, path);
  UnpackApkt(job, path);
  flag.Release();
}

UnpackResult UnpackPacket(UnpackJob& job, const std::string& path) {
  const std::string claimed = ClaimedName(path);
  if (platform::FileExists(claimed)) {
    // A killed run's unpack of this packet comes first; a packet of the
    // name that came later waits for the next run.
    Log().Level(102) << "Resume unpacking " << path << '\n';
    return UnpackClaimed(job, path, true);
  }
  if (job.resumeOnly) return UnpackResult::Kept;
  MappedFile data;
  if (!ReadPacket(path, data)) return UnpackResult::Kept;
  if (!platform::RenameNoReplace(path, claimed)) {
    Log().Level(100) << "Unable to rename " << path << " to " << claimed << ". Errno: " << ErrnoText(errno) << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return UnpackResult::Kept;
  }
  return UnpackClaimed(job, path, false, &data);
}

namespace {

// The messages of a packet are written in batches: each batch is announced
// by one record and, in a Squish or JAM target, is one change of the base.
// A message with attached files goes alone, so that its files leave the
// file list only once it is in the target.
constexpr size_t kBatchMessages = 1000;
constexpr size_t kBatchBytes = size_t{1} << 20;

struct Unpacked {
  cMSG msg;
  size_t start;  // where it begins and ends in the packet
  size_t end;
};

// The next batch from pos on; pos moves behind it. r: how the read after
// the batch went (Message when the batch ended at a bound).
void NextBatch(std::string_view data, size_t& pos, std::vector<Unpacked>& batch, PktRead& r) {
  batch.clear();
  size_t bytes = 0;
  r = PktRead::Message;
  while (batch.size() < kBatchMessages && bytes < kBatchBytes) {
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

}  // namespace

// Unpacks the claimed packet batch by batch from where its record stands;
// the claim goes when all of it is in the target.
UnpackResult UnpackClaimed(UnpackJob& job, const std::string& packet, bool resumed, MappedFile* data) {
  Claim c;
  c.packet = packet;
  c.claimed = ClaimedName(packet);
  if (data != nullptr) c.map = std::move(*data);
  size_t pos = kPktHeaderSize;
  if (!OpenClaim(job, c, resumed, pos)) return UnpackResult::Kept;
  std::vector<Unpacked> batch;
  for (;;) {
    const size_t start = pos;
    PktRead r;
    NextBatch(c.data, pos, batch, r);
    if (batch.empty()) {
      if (r == PktRead::End) break;
      Log().Level(100) << "   Error: Destroyed packet." << '\n';
      GiveBack(c, start, job.targetCount);
      return UnpackResult::Kept;
    }
    SaveProgress(c, start, job.targetCount, pos);
    const bool batched = batch.size() > 1 && job.target.BeginBatch() == 1;
    size_t written = 0;
    MessageResult w = MessageResult::Written;
    for (Unpacked& u : batch) {
      w = WriteUnpacked(job, u.msg);
      if (w != MessageResult::NotWritten) ++written;
      if (w != MessageResult::Written) break;
    }
    if (batched && job.target.EndBatch() != 1) {
      if (w == MessageResult::Written) {
        Log().Level(100) << "   Unable to write message to base " << job.target.BaseName() << '\n';
        MarkFailure("the outbound could not be unpacked completely");
      }
      written = 0;
      w = MessageResult::NotWritten;
    }
    job.targetCount += written;
    if (w == MessageResult::Written) {
      c.map.Forget(pos);  // read and written: its pages may go
      continue;
    }
    // A message in the target whose file list could not be saved leaves
    // the packet too.
    const size_t from = written == 0                        ? start
                        : w == MessageResult::WrittenFailed ? batch[written - 1].end
                                                            : batch[written].start;
    GiveBack(c, from, job.targetCount);
    return UnpackResult::Kept;
  }
  // Walked to the terminator: every message is in the target.
  if (!platform::RemoveFile(c.claimed)) {
    Log().Level(100) << "Unable to delete " << c.claimed << ". Errno: " << ErrnoText(errno) << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return UnpackResult::Kept;
  }
  c.record.Remove();
  return UnpackResult::Unpacked;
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

void ResumeUnpack(UnpackProgress p) {
  if (!platform::FileExists(ClaimedName(p.packet))) {  // all of it was unpacked
    platform::RemoveFile(UnpackRecordPath(p.packet));
    return;
  }
  std::unique_ptr<MsgBase> target = MakeBase(p.target);
  if (!target || !target->Set(p.target, kBaseTarget) || target->Open() != 1) {
    Log().Level(100) << "   Unable to write message to base " << p.target << '\n';
    MarkFailure("the outbound could not be unpacked completely");
    return;
  }
  // Decided first, whether the node is free or not: until the claim is
  // resumed, the scan may take the message out of the target again, and
  // then it could not be found there any more.
  std::string data;
  if (p.check && platform::ReadFile(ClaimedName(p.packet), data) && DecideWritten(*target, data, p)) {
    RecordFile rec;
    if (!rec.Open(UnpackRecordPath(p.packet)) || !rec.Write(MakeUnpackRecord(p))) {
      Log().Level(100) << "Unable to write " << UnpackRecordPath(p.packet) << ". Errno: " << ErrnoText(errno) << '\n';
      MarkFailure("the outbound could not be unpacked completely");
    }
  }
  BusyFlag flag;
  if (flag.Take(p.node) != TakeResult::Taken) {
    Log().Level(101) << "Packet " << p.packet << " is locked." << '\n';
    target->Close();
    return;
  }
  UnpackJob job{*target};
  job.resumeOnly = true;
  LoList lo;
  CurrentPacket() = p.loList.empty() ? p.packet : p.loList;
  if (!p.loList.empty()) {
    if (!lo.LoadLo(p.loList)) return;
    job.apktList = &lo;
  }
  UnpackResult r = UnpackPacket(job, p.packet);
  if (job.apktList != nullptr && r == UnpackResult::Unpacked) {
    lo.RemoveLo(p.packet);
    lo.SaveLo(p.loList);
  }
  target->Close();
}

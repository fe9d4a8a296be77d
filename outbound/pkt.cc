#include "outbound/pkt.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "address/own_addresses.h"
#include "address/passwords.h"
#include "core/busy_registry.h"
#include "core/log_stream.h"
#include "core/settings.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "outbound/attach_lo.h"
#include "outbound/attached_files.h"
#include "outbound/move_record.h"
#include "outbound/outbound_name.h"
#include "outbound/outbound_settings.h"
#include "recovery/lo_list.h"
#include "recovery/packet_probe.h"
#include "recovery/recovery.h"

namespace {

// Where each packet written in this run ends: the offset of its terminator
// and the file size this run left. Trusted while the size is unchanged, so
// that only the first append to a packet walks it.
struct PacketEnd {
  uint64_t terminator = 0;
  uint64_t size = 0;
};

// The outbound bases of the nodes routed to (OutboundName), kept while the
// outbound and the main zone stay what they were: every route asks for its
// node's base a few times.
struct BaseMemo {
  std::string outbound;
  unsigned mainZone = 0;
  std::unordered_map<uint64_t, std::string> bases;
};

struct PktState {
  std::string currentPacket;
  std::unordered_map<std::string, PacketEnd> ends;
  void (*interrupt)() = nullptr;
  BaseMemo memo;
  // The nodes set aside for the rest of the run (their outbound bases).
  std::unordered_set<std::string> aside;
  // The local time of the packet headers, worked out once a second.
  time_t headerSecond = -1;
  struct tm headerTime {};
};

PktState& State() {
  static PktState state;
  return state;
}

// A new packet is written under a private name of this form (the prefix, 8
// hex digits, ".tmp") and renamed when whole.
constexpr std::string_view kTempPrefix = ".bravik-pkt-";
// A private file untouched for this long belongs to a run that was killed.
constexpr time_t kStaleTempAge = 3600;

bool IsOwnTempName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + 12 || !name.starts_with(kTempPrefix) || !name.ends_with(".tmp")) return false;
  return name.substr(kTempPrefix.size(), 8).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void RemoveStaleTemps(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDir(dir, std::string(kTempPrefix) + "*.tmp", entries)) return;
  time_t now = platform::Now();
  for (const platform::DirEntry& e : entries)
    if (IsOwnTempName(e.name) && !e.info.isDir && e.info.mtime + kStaleTempAge < now)
      platform::RemoveFile(platform::JoinPath(dir, e.name));
}

// OutboundName of the node, remembered.
const std::string& NodeBase(const FTNAddr& a) {
  BaseMemo& m = State().memo;
  const unsigned zone = PartNumber(MainAddress().zone);
  if (m.outbound != OutboundCfg().outbound || m.mainZone != zone) {
    m.bases.clear();
    m.outbound = OutboundCfg().outbound;
    m.mainZone = zone;
  }
  // Each part's number has 16 bits.
  const uint64_t key = (uint64_t{PartNumber(a.zone)} << 48) | (uint64_t{PartNumber(a.net)} << 32) |
                       (uint64_t{PartNumber(a.node)} << 16) | PartNumber(a.point);
  auto it = m.bases.find(key);
  if (it != m.bases.end()) return it->second;
  return m.bases.emplace(key, OutboundName(a)).first->second;
}

// Whether a failure to write the file is the trouble of its node alone:
// not when the disk or the file system fails, nor when the directory the
// node's files live in (for a point, its boss's directory) is missing or
// unwritable, which every node of the outbound meets.
bool NodesOwnTrouble(const std::string& path, int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EROFS:
    case ENOMEM:
    case ENFILE:
    case EMFILE: return false;
    default: break;
  }
  std::string dir(platform::DirPart(path));
  if (dir.ends_with(".pnt/")) dir.pop_back();
  if (dir.ends_with(".pnt")) dir = std::string(platform::DirPart(dir));
  if (dir.empty()) dir = ".";
  return platform::IsDirectory(dir) && platform::IsWritable(dir);
}

}  // namespace

std::string NodeTempPath(const std::string& packet) {
  return platform::JoinPath(std::string(platform::DirPart(packet)),
                            ".bravik-" + std::string(platform::FilePart(packet)) + ".tmp");
}

void ResetPktState() {
  ReleaseHeldNodes();
  ForgetMoves();
  State() = PktState();
}

void RememberPacketEnd(const std::string& path, uint64_t terminator, uint64_t size) {
  State().ends[path] = PacketEnd{terminator, size};
}

std::string& CurrentPacket() { return State().currentPacket; }

void SetPackInterruptForTest(void (*fn)()) { State().interrupt = fn; }

// ---- PKT -----------------------------------------------------------------------

PKT::PKT() = default;
PKT::~PKT() { ClosePacket(); }

int PKT::SetAddress(const FTNAddr& a) {
  ClosePacket();
  // Zone, net and node must name a node: mail for a part that is not given
  // would go where no mailer looks.
  if (!IsValid(a) || !PartPlain(a.zone) || !PartPlain(a.net) || !PartPlain(a.node)) return 0;
  if (!PartPlain(a.point) && a.point != FTNAddr::NotGiven) return 0;
  addr_ = a;
  if (addr_.point == FTNAddr::NotGiven) addr_.point = 0;
  hasAddr_ = true;
  return 1;
}

TakeResult PKT::Lock() {
  if (!hasAddr_) return TakeResult::Failed;
  if (hold_ != nullptr) return TakeResult::Taken;
  const std::string& base = NodeBase(addr_);
  if (base.empty()) return TakeResult::Failed;
  NodeHold* h = nullptr;
  TakeResult r = HoldNode(base, &h);
  if (r == TakeResult::Taken) hold_ = h;
  if (r == TakeResult::Failed) {
    const int err = errno;
    const std::string flag = FlagName(base, ".bvk");
    Log().Level(100) << "Unable to create busy flag '" << flag << "'" << Because(err) << '\n';
    NoteTrouble(flag, err);
  }
  return r;
}

void PKT::Unlock() { hold_ = nullptr; }

int PKT::ClosePacket() {
  if (file_.IsOpen()) file_.Close();
  if (!tmpPath_.empty()) {  // a new packet that got no message
    platform::RemoveFile(tmpPath_);
    tmpPath_.clear();
  }
  Unlock();
  addr_ = FTNAddr::Invalid();
  hasAddr_ = false;
  return 1;
}

OpenResult PKT::OpenPacket(Flavour f) {
  if (!hasAddr_) return OpenResult::Failed;
  flavour = f;
  switch (Lock()) {
    case TakeResult::Busy: return OpenResult::Busy;
    case TakeResult::Failed: return OpenResult::Failed;
    case TakeResult::Taken: break;
  }
  existed_ = false;
  oldSize_ = 0;
  end_ = 0;
  dev_ = ino_ = 0;
  tmpPath_.clear();
  heldDir_ = nullptr;
  if (f == Flavour::Apkt) {
    // A fresh packet; its name is taken when it is whole (NameNewPacket).
    path_ = NewApktName();
    if (!path_.empty() && CreateTemp(std::string(platform::DirPart(path_)))) {
      CurrentPacket() = path_;
      return OpenResult::Created;
    }
    Unlock();
    return OpenResult::Failed;
  }
  heldName_ = PacketNameOf(NodeBase(addr_), f);
  if (TakeHeld()) {
    CurrentPacket() = path_;
    return OpenResult::Appended;
  }
  path_ = platform::ResolvePath(heldName_);
  CurrentPacket() = path_;
  if (platform::Stat(path_).exists) return OpenExisting(path_);
  std::string dir(platform::DirPart(path_));
  if (!platform::MakeDirs(dir)) {
    const int err = errno;
    Log().Level(100) << "Unable to create directory '" << dir << "'" << Because(err) << '\n';
    NoteTrouble(dir, err);
    Unlock();
    return OpenResult::Failed;
  }
  if (!CreateNodeTemp()) {
    Unlock();
    return OpenResult::Failed;
  }
  return OpenResult::Created;
}

// Creates the private file a new packet is written to in dir (tmpPath_),
// first clearing away what killed runs left there.
bool PKT::CreateTemp(const std::string& dir) {
  RemoveStaleTemps(dir);
  file_ = platform::CreateTempFile(dir, kTempPrefix, tmpPath_);
  if (file_.IsOpen()) return true;
  Log().Level(100) << "Unable to create a packet in '" << dir << "'" << Because(errno) << '\n';
  tmpPath_.clear();
  return false;
}

// A node's new packet is written under a private name of its own
// (".bravik-<packet name>.tmp"): while the node's flag is ours no one else
// writes it, so one a killed run left is simply replaced.
bool PKT::CreateNodeTemp() {
  tmpPath_ = NodeTempPath(path_);
  platform::RemoveFile(tmpPath_);
  file_ = platform::Open(tmpPath_, platform::OpenMode::CreateNew);
  if (file_.IsOpen()) return true;
  const int err = errno;
  Log().Level(100) << "Unable to create '" << tmpPath_ << "'" << Because(err) << '\n';
  NoteTrouble(tmpPath_, err);
  tmpPath_.clear();
  return false;
}

// Gives the whole new packet its name without replacing anything. A node's
// packet name is free (the node's busy flag is ours); an APKT name can be
// drawn by another writer meanwhile, and then another serial is drawn.
bool PKT::NameNewPacket() {
  for (int tries = 0; tries < 1000; ++tries) {
    if (platform::RenameNoReplace(tmpPath_, path_)) {
      tmpPath_.clear();
      CurrentPacket() = path_;
      return true;
    }
    if (errno != EEXIST || flavour != Flavour::Apkt) return false;
    path_ = NewApktName();
    if (path_.empty()) return false;
  }
  return false;
}

// The node's packet as this run left it, still open: nothing to open or
// walk. A packet whose size changed meanwhile (someone who ignores the flag)
// is walked again.
bool PKT::TakeHeld() {
  auto it = hold_->packets.find(heldName_);
  if (it == hold_->packets.end()) return false;
  HeldPacket& p = it->second;
  platform::FileInfo info = p.dir != nullptr ? platform::StatSizeIn(*p.dir, p.name) : platform::StatSize(p.path);
  if (!info.exists || info.size != p.size) {
    p.file.Close();
    hold_->packets.erase(it);
    return false;
  }
  path_ = p.path;
  file_ = std::move(p.file);
  heldDir_ = p.dir;
  dev_ = p.dev;
  ino_ = p.ino;
  existed_ = true;
  oldSize_ = p.size;
  end_ = p.terminator;
  std::memcpy(oldHeader_, p.header, kPktHeaderSize);
  hold_->packets.erase(it);
  return true;
}

// The packet stays open with the node's hold for the next message.
void PKT::KeepOpen(uint64_t newSize, const uint8_t* header, bool headerDue) {
  HeldPacket& p = hold_->packets[heldName_];
  p.headerDue = headerDue;
  p.file = std::move(file_);
  p.path = path_;
  p.name = std::string(platform::FilePart(path_));
  p.dir = heldDir_ != nullptr ? heldDir_ : PacketDirectory(path_);
  p.terminator = newSize - 2;
  p.size = newSize;
  if (dev_ == 0 && ino_ == 0) {
    const platform::FileInfo info = platform::StatSize(path_);
    dev_ = info.dev;
    ino_ = info.ino;
  }
  p.dev = dev_;
  p.ino = ino_;
  std::memcpy(p.header, header, kPktHeaderSize);
}

OpenResult PKT::OpenExisting(const std::string& path) {
  auto fail = [this, &path](OpenResult r) {
    NoteTrouble(path, r == OpenResult::TooShort ? 0 : errno);
    file_.Close();
    Unlock();
    return r;
  };
  file_ = platform::Open(path, platform::OpenMode::ReadWrite);
  if (!file_.IsOpen()) {
    Log().Level(100) << "Unable to open '" << path << "'" << Because(errno) << '\n';
    return fail(OpenResult::Failed);
  }
  int64_t size = file_.Size();
  if (size < 0) return fail(OpenResult::Failed);
  const platform::FileInfo id = platform::StatSize(path);
  dev_ = id.dev;
  ino_ = id.ino;
  existed_ = true;
  oldSize_ = static_cast<uint64_t>(size);
  if (size == 0) return OutboundCfg().addToNullPkt ? OpenResult::Created : fail(OpenResult::NullPacket);
  if (oldSize_ < kMinPacketSize) return fail(OpenResult::TooShort);

  auto known = State().ends.find(path);
  if (known != State().ends.end() && known->second.size == oldSize_) {
    end_ = known->second.terminator;
    if (!file_.PRead(oldHeader_, kPktHeaderSize, 0)) return fail(OpenResult::Failed);
    return OpenResult::Appended;
  }
  // First append in this run: find the real end. Other software pads
  // packets behind the terminator; a packet that cannot be walked to its
  // terminator is left alone.
  std::string data(oldSize_, '\0');
  if (!file_.PRead(data.data(), data.size(), 0)) return fail(OpenResult::Failed);
  size_t terminator = 0;
  if (!FindPacketEnd(data, terminator)) return fail(OpenResult::TooShort);
  end_ = terminator;
  std::memcpy(oldHeader_, data.data(), kPktHeaderSize);
  return OpenResult::Appended;
}

namespace {

// The local time of a packet header: every append makes the header its
// packet gets when the node is released.
const struct tm& HeaderTime() {
  PktState& s = State();
  const time_t now = platform::Now();
  if (now != s.headerSecond) {
    s.headerTime = platform::LocalTime(now);
    s.headerSecond = now;
  }
  return s.headerTime;
}

}  // namespace

PktHeader PKT::MakeHeader() const {
  const FTNAddr& own = OwnAkaFor(addr_);
  const struct tm& t = HeaderTime();
  PktHeader h;
  h.origNode = static_cast<uint16_t>(PartNumber(own.node));
  h.destNode = static_cast<uint16_t>(PartNumber(addr_.node));
  h.year = static_cast<uint16_t>(t.tm_year + 1900);
  h.month = static_cast<uint16_t>(t.tm_mon);
  h.day = static_cast<uint16_t>(t.tm_mday);
  h.hour = static_cast<uint16_t>(t.tm_hour);
  h.minute = static_cast<uint16_t>(t.tm_min);
  h.second = static_cast<uint16_t>(t.tm_sec);
  h.origNet = static_cast<uint16_t>(PartNumber(own.net));
  h.destNet = static_cast<uint16_t>(PartNumber(addr_.net));
  if (const char* pw = PasswordFor(addr_)) std::memcpy(h.password, pw, 8);
  h.qOrigZone = h.origZone = static_cast<uint16_t>(PartNumber(own.zone));
  h.qDestZone = h.destZone = static_cast<uint16_t>(PartNumber(addr_.zone));
  h.origPoint = static_cast<uint16_t>(PartNumber(own.point));
  h.destPoint = static_cast<uint16_t>(PartNumber(addr_.point));
  return h;
}

// The packed message from its type word to the new terminator.
std::string PKT::PackedBytes(cMSG& msg) const {
  PackedMsgHeader h;
  h.origNode = static_cast<uint16_t>(PartNumber(msg.from.node));
  h.destNode = static_cast<uint16_t>(PartNumber(msg.to.node));
  h.origNet = static_cast<uint16_t>(PartNumber(msg.from.net));
  h.destNet = static_cast<uint16_t>(PartNumber(msg.to.net));
  h.attr = msg.ToFtsAttr() & kPackedAttrKept;
  h.cost = static_cast<uint16_t>(msg.cost);
  std::string date = MsgDateText(msg);
  std::memcpy(h.date, date.data(), std::min(date.size(), sizeof h.date - 1));
  std::string text;
  MessageText(msg, text);
  std::string packed;
  packed.reserve(kPackedMsgHeaderSize + 3 * 36 + text.size() + 2);
  AppendPackedMsg(packed, h, msg.toName, msg.fromName, msg.subject, text);
  packed.append(2, '\0');  // the new terminator
  return packed;
}

// The route's intent says what is about to be appended where, before the
// first byte of it is written; the node's flag stays through a kill until
// its outcome is logged.
bool PKT::WriteIntent(std::string_view packed, uint64_t end) {
  step_ = 0;
  if (hold_ == nullptr || !recovery::Steps().Active()) return true;
  Record in;
  in.fields.reserve(16);
  in.Add("node", hold_->base);
  in.Add("flag", platform::ProcessToken());  // the node's flag, if this run dies holding it
  in.Add("packet", path_);
  if (tmpPath_.empty()) {
    in.Add("packet-dev", dev_);
    in.Add("packet-ino", ino_);
  } else {
    in.Add("temp", tmpPath_);
  }
  in.Add("offset", end);
  in.Add("size", packed.size());
  in.Add("sum", recovery::PackedSum(packed));
  if (!lo_.empty() || flavour == Flavour::Apkt) {
    in.Add("lo", lo_);
    for (const std::string& line : loLines_) in.Add("lo-line", line);
  }
  if (src_ != nullptr) {
    in.Add("source-base", src_->base);
    in.Add("source-msg", src_->msg);
    in.Add("source-fp", src_->fp);
  }
  // A route whose intent cannot be logged (a full disk) does not begin.
  step_ = recovery::Steps().Begin(recovery::kRoute, std::move(in));
  if (step_ == recovery::kRefused) {
    step_ = 0;
    return false;
  }
  if (step_ != 0) KeepBusyFlag(hold_->flag.path(), true);
  return true;
}

// The route's outcome: the message whole in its packet (and the packet's
// identity now that it has its name), or nothing of it there.
void PKT::WriteOutcome(OpenResult r) {
  if (step_ == 0) return;
  if (r == OpenResult::Appended) {
    if (dev_ == 0 && ino_ == 0) {  // a new packet that is not kept open
      const platform::FileInfo info = platform::StatSize(path_);
      dev_ = info.dev;
      ino_ = info.ino;
    }
    Record out;
    out.Add("packet", path_);
    out.Add("packet-dev", dev_);
    out.Add("packet-ino", ino_);
    recovery::Steps().Outcome(step_, recovery::kWritten, std::move(out));
  } else {
    recovery::Steps().Done(step_);  // the packet is as it was
    step_ = 0;
  }
  if (hold_ != nullptr) KeepBusyFlag(hold_->flag.path(), false);
}

// Writes the message behind the terminator: everything but its type word,
// then a new terminator; then the type word over the old terminator, which
// makes the message part of the packet in one write. Until then readers see
// the packet as it was.
bool PKT::PackMessage(cMSG& msg) {
  bool fresh = oldSize_ == 0;
  uint64_t end = fresh ? kPktHeaderSize : end_;
  uint8_t header[kMinPacketSize] = {};
  EncodePktHeader(MakeHeader(), header);
  std::string packed = PackedBytes(msg);
  uint64_t newSize = end + packed.size();
  static const uint8_t kType[2] = {2, 0};
  if (!WriteIntent(packed, end)) {  // said why
    RestorePacket();
    return false;
  }
  bool ok = (!fresh || file_.PWrite(header, kMinPacketSize, 0)) &&
            file_.PWrite(packed.data() + 2, packed.size() - 2, end + 2) &&
            (oldSize_ <= newSize || file_.Truncate(newSize));
  if (ok && State().interrupt) State().interrupt();
  ok = ok && file_.PWrite(kType, 2, end);
  // A packet the node's hold keeps open gets its new header (the date of
  // the last append) once, when the node is released.
  const bool keep = hold_ != nullptr && flavour != Flavour::Apkt;
  if (ok && !fresh && !keep) ok = file_.PWrite(header, kPktHeaderSize, 0);
  if (ok && !keep) ok = file_.Close();
  if (ok && !tmpPath_.empty()) ok = NameNewPacket();
  if (!ok) {
    const int err = errno;
    const std::string& written = tmpPath_.empty() ? path_ : tmpPath_;
    Log().Level(100) << "Unable to write '" << written << "'" << Because(err) << '\n';
    if (flavour != Flavour::Apkt) NoteTrouble(written, err);  // the APKT directory is every node's
    RestorePacket();
    return false;
  }
  if (keep)
    KeepOpen(newSize, header, !fresh);
  else
    State().ends[path_] = PacketEnd{newSize - 2, newSize};
  return true;
}

// Puts the packet back as it was before the pack: a packet this pack
// created goes away, an existing one gets its old length, terminator and
// header again.
void PKT::RestorePacket() {
  if (file_.IsOpen()) file_.Close();
  if (hold_ != nullptr) {
    auto it = hold_->packets.find(heldName_);
    if (it != hold_->packets.end() && it->second.path == path_) hold_->packets.erase(it);
  }
  if (path_.empty()) return;
  if (!existed_) {
    platform::RemoveFile(tmpPath_.empty() ? path_ : tmpPath_);
    tmpPath_.clear();
    State().ends.erase(path_);
    return;
  }
  platform::File f = platform::Open(path_, platform::OpenMode::ReadWrite);
  bool ok = f.IsOpen() && f.Truncate(oldSize_);
  if (ok && oldSize_ >= kMinPacketSize) {
    static const uint8_t kEnd[2] = {0, 0};
    ok = f.PWrite(kEnd, 2, end_) && f.PWrite(oldHeader_, kPktHeaderSize, 0);
  }
  ok = f.Close() && ok;
  if (ok && oldSize_ >= kMinPacketSize)
    State().ends[path_] = PacketEnd{end_, oldSize_};
  else
    State().ends.erase(path_);
  if (!ok) Log().Level(100) << "Unable to restore packet " << path_ << Because(errno) << '\n';
}

void PKT::NoteTrouble(const std::string& path, int err) {
  if (trouble_.path.empty()) trouble_ = NodeTrouble{path, err, false};
}

OpenResult PKT::RouteMsg(cMSG& msg, Flavour f, const RouteSource* src) {
  if (!hasAddr_) return OpenResult::Failed;
  trouble_ = NodeTrouble();
  const std::string node = NodeBase(addr_);
  if (State().aside.contains(node)) {
    ClosePacket();
    return OpenResult::SetAside;
  }
  OpenResult r = OpenResult::Failed;
  src_ = src;
  lo_.clear();
  loLines_.clear();
  step_ = 0;
  switch (Lock()) {
    case TakeResult::Busy: r = OpenResult::Busy; break;
    case TakeResult::Failed: break;
    case TakeResult::Taken: {
      // Settling the node released this very message, or found it packed
      // by an interrupted run and could not delete it: only its deletion is
      // left to do.
      // Its deletion is a step of this run: one that fails now is left to
      // the next run.
      if (src != nullptr && recovery::Steps().TakeReleased(src->base, src->msg, src->fp, step_)) {
        r = OpenResult::Appended;
        break;
      }
      if (src != nullptr && recovery::Steps().Delivered(src->base, src->msg, src->fp)) {
        step_ = recovery::Steps().BeginPacked(hold_->base, src->base, src->msg, std::to_string(src->fp));
        if (step_ == recovery::kRefused) step_ = 0;
        r = OpenResult::Appended;
        break;
      }
      // A file-attach message whose subject names no file travels as plain
      // mail.
      bool attach = msg.flags.Has(MsgFlag::FileAttached) && HasAttachNames(msg);
      r = attach && OutboundCfg().HasApktDir() ? RouteViaApkt(msg, f) : RouteIntoPacket(msg, f, attach);
      break;
    }
  }
  WriteOutcome(r);
  ClosePacket();
  src_ = nullptr;
  const bool failed = r == OpenResult::Failed || r == OpenResult::LoFailed || r == OpenResult::TooShort;
  if (failed && !trouble_.path.empty() && NodesOwnTrouble(trouble_.path, trouble_.err)) {
    trouble_.node = true;
    State().aside.insert(node);
  }
  return r;
}

OpenResult PKT::PackInto(Flavour f, cMSG& msg) {
  OpenResult r = OpenPacket(f);
  if (r != OpenResult::Created && r != OpenResult::Appended) return r;
  return PackMessage(msg) ? OpenResult::Appended : OpenResult::Failed;
}

// The message goes into a fresh packet in the APKT directory, which the
// node's file list names behind its attached files.
OpenResult PKT::RouteViaApkt(cMSG& msg, Flavour f) {
  std::string loName = LoName(addr_, f);
  LoList lo;
  if (!lo.LoadLo(loName)) return LoTrouble(loName);
  NoteLoLines(loName, lo, msg);
  OpenResult r = PackInto(Flavour::Apkt, msg);
  flavour = f;
  if (r != OpenResult::Appended) return r;
  lo.AddLo("^" + path_);
  if (!lo.SaveLo(loName)) {
    const OpenResult lr = LoTrouble(loName);
    RestorePacket();
    return lr;
  }
  return OpenResult::Appended;
}

// The message goes into the node's packet of the flavour, its attached
// files into the node's file list.
// The list is read before the message is packed, so that the route record
// can name the lines that go with it.
OpenResult PKT::RouteIntoPacket(cMSG& msg, Flavour f, bool attach) {
  std::string loName;
  LoList lo;
  if (attach) {
    loName = LoName(addr_, f);
    if (!lo.LoadLo(loName)) return LoTrouble(loName);
    NoteLoLines(loName, lo, msg);
  }
  OpenResult r = PackInto(f, msg);
  if (r != OpenResult::Appended || !attach) return r;
  if (!lo.SaveLo(loName)) {
    const OpenResult lr = LoTrouble(loName);
    RestorePacket();
    return lr;
  }
  return OpenResult::Appended;
}

// The node's file list could not be read or written: said with its path and
// the system's reason.
OpenResult PKT::LoTrouble(const std::string& loName) {
  const int err = errno;
  const std::string path = platform::ResolvePath(LoPathFor(loName));
  Log().Level(100) << "Unable to read or write file list '" << path << "'" << Because(err) << '\n';
  NoteTrouble(path, err);
  return OpenResult::LoFailed;
}

// Adds the message's attached files to the list and notes the lines added,
// for the route record.
void PKT::NoteLoLines(const std::string& loName, LoList& lo, const cMSG& msg) {
  const size_t before = lo.entries().size();
  AttachesToLo(msg, lo);
  lo_ = loName;
  loLines_.assign(lo.entries().begin() + static_cast<std::ptrdiff_t>(before), lo.entries().end());
}

OpenResult PKT::Poll(Flavour f) {
  if (!hasAddr_) return OpenResult::Failed;
  std::string path = platform::ResolvePath(LoName(addr_, f));
  switch (Lock()) {
    case TakeResult::Busy: ClosePacket(); return OpenResult::Busy;
    case TakeResult::Failed: ClosePacket(); return OpenResult::Failed;
    case TakeResult::Taken: break;
  }
  platform::MakeDirs(std::string(platform::DirPart(path)));
  platform::File lo = platform::Open(path, platform::OpenMode::Append);
  if (!lo.IsOpen() || !lo.Close()) {
    int err = errno;
    ClosePacket();
    Log().Level(105) << "PKT.Poll: Unbale to create/open '" << path << "', Errno: " << ErrnoText(err) << '\n';
    return OpenResult::Failed;
  }
  ClosePacket();
  return OpenResult::Appended;
}

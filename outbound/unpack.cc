#include "outbound/unpack.h"

#include <cerrno>
#include <vector>

#include "bases/msg_base.h"
#include "bases/pkt_reader.h"
#include "core/ascii.h"
#include "core/file_utils.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "message/via.h"
#include "outbound/attach_lo.h"
#include "outbound/busy_flag.h"
#include "outbound/lo_list.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"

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

// The packet without the messages before `from`: its header, then every byte
// from there on, under a temporary name renamed over it.
void RewriteRest(const std::string& path, std::string_view data, size_t from) {
  std::string rest(data.substr(0, kPktHeaderSize));
  rest.append(data.substr(from));
  if (!platform::WriteFileAtomic(path, rest)) {
    Log().Level(100) << "Unable to rewrite " << path << ". Errno: " << errno << '\n';
  }
}

// Reads the whole packet; false after logging (the packet stays).
bool ReadPacket(const std::string& path, std::string& data) {
  platform::File f = platform::Open(path, platform::OpenMode::Read);
  if (!f.IsOpen()) {
    Log().Level(100) << "Unable to open " << path << '\n';
    return false;
  }
  int64_t size = f.Size();
  if (size < 0) {
    Log().Level(100) << "Error reading " << path << '\n';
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
  data.assign(static_cast<size_t>(size), '\0');
  if (!f.PRead(data.data(), data.size(), 0)) {
    Log().Level(100) << "Error reading " << path << '\n';
    return false;
  }
  return true;
}

// The ?UT packets of one directory and, with an APKT directory, its ?LO
// lists.
void UnpackFiles(UnpackJob& job, const std::string& dir) {
  Log().Level(105) << "Unpack by mask " << dir << "/*.?UT" << '\n';
  for (const std::string& f : PlainFiles(dir, "*.?UT")) DoRepackBundle(job, f);
  if (!OutboundCfg().HasApktDir()) return;
  Log().Level(105) << "Unpack by mask " << dir << "/*.?LO" << '\n';
  for (const std::string& f : PlainFiles(dir, "*.?LO")) DoRepackBundle(job, f);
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
      Log().Level(100) << "Unable to lock " << path << ". Errno: " << errno << '\n';
      return;
    case TakeResult::Busy: Log().Level(101) << "Packet " << path << " is locked." << '\n'; return;
    case TakeResult::Taken: break;
  }
  if (ext.back() == 'T') UnpackPacket(job, path);
  UnpackApkt(job, path);
  flag.Release();
}

UnpackResult UnpackPacket(UnpackJob& job, const std::string& path) {
  std::string data;
  if (!ReadPacket(path, data)) return UnpackResult::Kept;
  size_t pos = kPktHeaderSize;  // the header is not looked at
  size_t unpacked = 0;
  for (;;) {
    PktMsg m;
    PktRead r = ReadPackedMsg(data, pos, m);
    if (r == PktRead::End) break;
    if (r != PktRead::Message) {
      Log().Level(100) << "   Error: Destroyed packet." << '\n';
      if (unpacked > 0) RewriteRest(path, data, pos);
      return UnpackResult::Kept;
    }
    MessageResult w = UnpackMessage(job, m);
    if (w == MessageResult::Written) {
      ++unpacked;
      continue;
    }
    if (w == MessageResult::WrittenFailed) {
      ++unpacked;  // it is in the target: it leaves the packet too
    } else {
      pos = m.start;
    }
    if (unpacked > 0) RewriteRest(path, data, pos);
    return UnpackResult::Kept;
  }
  // Walked to the terminator: every message is in the target.
  if (!platform::RemoveFile(path)) {
    Log().Level(100) << "Unable to delete " << path << ". Errno: " << errno << '\n';
    RewriteRest(path, data, pos);
    return UnpackResult::Kept;
  }
  return UnpackResult::Unpacked;
}

MessageResult UnpackMessage(UnpackJob& job, const PktMsg& packed) {
  cMSG msg;
  PackedToMsg(packed, msg);
  DeleteOurVia(msg, msg.vias);
  DeleteOurVia(msg, msg.kludges);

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
      Log().Level(105) << "Name == " << loPath << '\n';
      return MessageResult::NotWritten;
    }
    lo = &own;
  }
  if (!job.target.WriteNewMsg(msg)) {
    Log().Level(100) << "   Unable to write message to base " << job.target.BaseName() << '\n';
    return MessageResult::NotWritten;
  }
  if (!attach) return MessageResult::Written;
  AttachesFromLo(msg, *lo);
  if (lo == &own && !own.SaveLo(loPath)) {
    Log().Level(100) << "Unable to save ?LO file" << '\n';
    Log().Level(105) << "Name == " << loPath << '\n';
    return MessageResult::WrittenFailed;
  }
  return MessageResult::Written;
}

void UnpackApkt(UnpackJob& job, const std::string& path) {
  Log().Level(105) << "Unpack APkt " << path << '\n';
  if (!OutboundCfg().HasApktDir()) return;
  LoList lo;
  if (!lo.LoadLo(path)) {
    Log().Level(100) << "Unable to read ?LO file" << '\n';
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

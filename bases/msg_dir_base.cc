#include "bases/msg_dir_base.h"

#include <cerrno>
#include <cstring>

#include "address/own_addresses.h"
#include "bases/msg_header.h"
#include "core/file_utils.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludges.h"

namespace {

constexpr const char* kRule = "------------------";

std::string CanonicalName(uint32_t n) { return std::to_string(n) + ".msg"; }

// The number of a message file name: decimal digits, then ".MSG" in any
// case. 0 for any other name, kMaxMsgNumber + 1 for a number above the
// bound.
uint32_t NumberOfName(const std::string& name, std::string& digits) {
  size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return 0;
  digits = name.substr(0, dot);
  if (!IsNumber(digits)) return 0;
  std::string ext = name.substr(dot);
  if (ext.size() != 4 || (ext[1] | 0x20) != 'm' || (ext[2] | 0x20) != 's' || (ext[3] | 0x20) != 'g') {
    return 0;
  }
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > kMaxMsgNumber) return kMaxMsgNumber + 1;
  }
  return static_cast<uint32_t>(value);
}

// Whether a file of message number n is in the directory under any case of
// its name. The digits have no case, so the eight spellings of ".msg" are all
// the names there can be: testing them needs no listing of the directory,
// which made every new message cost a read of the whole base.
bool NumberTaken(const std::string& dir, uint32_t n) {
  std::string name = dir + CanonicalName(n);
  const size_t ext = name.size() - 3;
  for (unsigned v = 0; v < 8; ++v) {
    name[ext] = (v & 1) ? 'M' : 'm';
    name[ext + 1] = (v & 2) ? 'S' : 's';
    name[ext + 2] = (v & 4) ? 'G' : 'g';
    if (platform::FileExists(name)) return true;
  }
  return false;
}

// Reads up to n bytes; the count read, or -1 on an error.
ssize_t ReadUpTo(platform::File& f, void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = f.Read(static_cast<char*>(buf) + done, n - done);
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

MsgHeader HeaderOf(const cMSG& msg) {
  MsgHeader h;
  h.fromName.assign(msg.fromName, strnlen(msg.fromName, kMsgFromNameSize));
  h.toName.assign(msg.toName, strnlen(msg.toName, kMsgToNameSize));
  h.subject.assign(msg.subject, strnlen(msg.subject, kMsgSubjectSize));
  h.date = MsgDateText(msg);
  h.origNode = static_cast<uint16_t>(PartNumber(msg.from.node));
  h.origNet = static_cast<uint16_t>(PartNumber(msg.from.net));
  h.destNode = static_cast<uint16_t>(PartNumber(msg.to.node));
  h.destNet = static_cast<uint16_t>(PartNumber(msg.to.net));
  h.cost = static_cast<uint16_t>(msg.cost);
  h.replyTo = static_cast<uint16_t>(msg.replyTo);
  h.timesRead = static_cast<uint16_t>(msg.timesRead);
  h.nextReply = static_cast<uint16_t>(msg.nextReply);
  std::memcpy(h.stamps.data(), msg.stamps, kMsgStampsSize);
  h.attr = msg.ToFtsAttr();
  return h;
}

void FillHeader(const MsgHeader& h, cMSG& msg) {
  msg.Clear();
  msg.from.net = h.origNet;
  msg.from.node = h.origNode;
  msg.to.net = h.destNet;
  msg.to.node = h.destNode;
  msg.SetFromName(h.fromName);
  msg.SetToName(h.toName);
  msg.SetSubject(h.subject);
  SetDateFromText(msg, h.date);
  msg.cost = h.cost;
  msg.replyTo = h.replyTo;
  msg.timesRead = h.timesRead;
  msg.nextReply = h.nextReply;
  std::memcpy(msg.stamps, h.stamps.data(), kMsgStampsSize);
  msg.FromFtsAttr(h.attr);
}

// Writes header and text into an open file and closes it; false when any
// write or the close failed.
bool WriteMsgFile(platform::File& f, cMSG& msg) {
  MsgHeaderBytes header = EncodeMsgHeader(HeaderOf(msg));
  if (!f.Write(header.data(), header.size())) return false;
  if (!WriteText(msg, f)) return false;  // WriteText closes the file on failure
  return f.Close();
}

void LogWriteFailure(const std::string& path, int err) {
  Log().Level(100) << "Unable to write message '" << path << "', Errno: " << err << '\n';
}

}  // namespace

void MsgDirBase::Reset() {
  held_ = platform::File();
  dir_.clear();
  present_.clear();
  present_.shrink_to_fit();
  names_.clear();
  cur_ = 0;
  count_ = 0;
}

int MsgDirBase::Set(const std::string& name, int /*mode*/) {
  Reset();
  if (name.empty()) return 0;
  std::string dir = platform::NormalizePath(name);
  if (!DirExists(dir)) {
    if (!Cfg().createMissingBase) return 0;
    platform::MakeDirs(dir);
  }
  if (dir.back() != '/') dir.push_back('/');
  if (!DirExists(dir)) return 0;
  dir_ = dir;
  return 1;
}

void MsgDirBase::MarkNumber(uint32_t n) {
  if (n > count_) {
    present_.resize(static_cast<size_t>(n) + 1, 0);
    count_ = n;
  }
  present_[n] = 1;
}

std::string MsgDirBase::PathOf(uint32_t n) const {
  auto it = names_.find(n);
  if (it != names_.end()) return dir_ + it->second;
  return platform::ResolveName(dir_, CanonicalName(n));
}

const std::string& MsgDirBase::MsgName() {
  nameBuf_ = PathOf(cur_);
  return nameBuf_;
}

int MsgDirBase::Rewind() {
  held_ = platform::File();
  if (!Bound()) return 0;
  present_.clear();
  names_.clear();
  cur_ = 0;
  count_ = 0;

  Log().Level(105) << "Do Rewind for mask '" << dir_ << "*.MSG'" << '\n';
  std::vector<platform::DirEntry> entries;
  bool listed = platform::ListDir(dir_, "*.MSG", entries);
  if (!listed || entries.empty()) {
    // An empty listing is what the find-first service reports as "no file".
    int err = listed ? 0 : errno;
    if (err == 0 || err == ENOENT) {
      Log().Level(105) << "No one file not matched with mask." << '\n';
      cur_ = 1;
      return 0;
    }
    Log().Level(105) << "Error in opendir. ERRNO == " << err << '\n';
    return 0;
  }
  for (const platform::DirEntry& e : entries) {
    // A name whose status cannot be read (a dangling link) holds no message.
    if (!e.info.exists || e.info.hidden || e.info.isDir) continue;
    Log().Level(105) << "File '" << e.name << "' matched with mask." << '\n';
    std::string digits;
    uint32_t n = NumberOfName(e.name, digits);
    if (n == 0) continue;
    if (n > kMaxMsgNumber) {
      Log().Level(100) << "Message number of '" << dir_ << e.name << "' is too large. File skipped." << '\n';
      continue;
    }
    Log().Level(105) << digits << " is a number. Add to list." << '\n';
    if (Present(n)) continue;  // the same number under a second name: the first counts
    MarkNumber(n);
    if (e.name != CanonicalName(n)) names_[n] = e.name;
  }
  Log().Level(105) << kRule << '\n' << "Max message number is: " << count_ << '\n';

  cur_ = 1;
  if (count_ == 0) return 0;
  for (uint32_t n = 1; n <= count_; ++n) {
    if (present_[n]) {
      cur_ = n;
      Log().Level(105) << "First message number is: " << n << '\n' << kRule << '\n';
      return 1;
    }
  }
  Log().Level(105) << "Messages not found. Set first number to 1" << '\n' << kRule << '\n';
  return 0;
}

int MsgDirBase::Next() {
  held_ = platform::File();
  if (!Bound() || cur_ == 0 || count_ == 0) return 0;
  while (++cur_ <= count_) {
    if (present_[cur_]) return 1;
  }
  cur_ = 0;
  return 0;
}

bool MsgDirBase::StillBeingWritten(const std::string& path) const {
  platform::FileInfo info = platform::Stat(path);
  if (!info.exists) return false;
  time_t now = platform::Now();
  return info.mtime > now - 60;
}

int MsgDirBase::ReadMsg(cMSG& msg) {
  held_ = platform::File();
  if (!Bound() || !Present(cur_)) {
    errno = ENOENT;  // deleted during this walk
    return 0;
  }
  std::string path = PathOf(cur_);
  platform::File f = platform::Open(path, platform::OpenMode::Read);
  if (!f.IsOpen()) {
    int err = errno;
    // A lock is reported by the scan; a file another program has just
    // removed is simply no longer there.
    if (err != EACCES && err != ENOENT) {
      Log().Level(100) << "Unable to open message '" << path << "', Errno: " << err << '\n';
    }
    errno = err;
    return 0;
  }
  if (platform::IsLockedByOther(f.fd(), false) || !platform::TryHoldFile(f.fd())) {
    errno = EACCES;
    return 0;
  }
  if (!FillFromFile(f, path, msg)) return 0;
  held_ = std::move(f);
  return 1;
}

void MsgDirBase::HoldAgain(const std::string& path) {
  platform::File f = platform::Open(path, platform::OpenMode::Read);
  if (f.IsOpen() && platform::TryHoldFile(f.fd())) held_ = std::move(f);
}

bool MsgDirBase::ShortRead(ssize_t got, const std::string& path, const char* what) const {
  int err = got < 0 ? errno : 0;
  if (got >= 0 && StillBeingWritten(path)) {
    errno = EACCES;  // skipped like a locked message, tried again next run
    return false;
  }
  Log().Level(100) << what << err << '\n';
  // A complete file that is too short is malformed; an error of the read
  // itself keeps its number (EIO is tried again next run).
  errno = got < 0 ? err : EBADMSG;
  return false;
}

bool MsgDirBase::FillFromFile(platform::File& f, const std::string& path, cMSG& msg) {
  uint8_t header[kMsgHeaderSize];
  ssize_t got = ReadUpTo(f, header, sizeof header);
  if (got != static_cast<ssize_t>(sizeof header)) {
    return ShortRead(got, path, "Unable to read message header, Errno: ");
  }
  FillHeader(DecodeMsgHeader(header), msg);

  int64_t size = f.Size();
  if (size < 0) {
    int err = errno;
    Log().Level(100) << "Unable to seek to end of message, Errno: " << err << '\n';
    errno = err;
    return false;
  }
  if (size == static_cast<int64_t>(kMsgHeaderSize)) {
    if (Cfg().useOwnZone) {
      msg.from.zone = MainAddress().zone;
      msg.to.zone = MainAddress().zone;
    }
    return true;
  }
  if (size < static_cast<int64_t>(kMsgHeaderSize)) {
    return ShortRead(0, path, "Unable to read message body, Errno: ");  // cut meanwhile
  }
  if (!f.Seek(kMsgHeaderSize)) {
    int err = errno;
    Log().Level(100) << "Unable to seek to begin of message, Errno: " << err << '\n';
    errno = err;
    return false;
  }
  // One byte more than the text, zero, so that a text whose own NUL is
  // missing still ends.
  size_t len = static_cast<size_t>(size) - kMsgHeaderSize;
  std::string text(len + 1, '\0');
  got = ReadUpTo(f, text.data(), len);
  if (got != static_cast<ssize_t>(len)) {
    return ShortRead(got, path, "Unable to read message body, Errno: ");
  }
  SplitBody(msg, text.c_str());
  return true;
}

int MsgDirBase::WriteOneMsg(uint32_t n, cMSG& msg) {
  std::string path = PathOf(n);
  // The new text goes into a temporary file beside the message, which then
  // replaces it in one rename: a failed write leaves the old message whole.
  std::string tmp;
  platform::File f = platform::CreateTempFile(dir_, ".bravik-", tmp);
  if (!f.IsOpen()) {
    LogWriteFailure(tmp, errno);
    return 0;
  }
  if (!WriteMsgFile(f, msg) || !platform::RenameReplace(tmp, path)) {
    int err = errno;
    platform::RemoveFile(tmp);
    LogWriteFailure(path, err);
    return 0;
  }
  return 1;
}

int MsgDirBase::RewriteMsg(cMSG& msg) {
  if (!Bound() || !Present(cur_)) return 0;  // a deleted message stays deleted
  const bool holding = held_.IsOpen();
  if (!WriteOneMsg(cur_, msg)) return 0;
  // The new text is a new file: it is held in place of the old one.
  if (holding) HoldAgain(PathOf(cur_));
  return 1;
}

uint32_t MsgDirBase::ClaimNewNumber(const std::string& tmp, std::string& path) {
  for (uint32_t n = count_ + 1; n <= kMaxMsgNumber; ++n) {
    // A file of this number in another case counts as taken, too.
    if (NumberTaken(dir_, n)) continue;
    path = dir_ + CanonicalName(n);
    if (platform::RenameNoReplace(tmp, path)) {
      MarkNumber(n);
      return n;
    }
    if (errno != EEXIST) {
      LogWriteFailure(path, errno);
      return 0;
    }
  }
  Log().Level(100) << "No free message number in '" << dir_ << "'" << '\n';
  return 0;
}

int MsgDirBase::WriteNew(const std::function<bool(platform::File&)>& write) {
  if (!Bound()) return 0;
  // The message is written whole under a temporary name first and only then
  // given its number: a run that is killed while it writes leaves no torn
  // message in the base.
  std::string tmp;
  platform::File f = platform::CreateTempFile(dir_, ".bravik-", tmp);
  if (!f.IsOpen()) {
    LogWriteFailure(tmp, errno);
    return 0;
  }
  if (!write(f)) {
    int err = errno;
    platform::RemoveFile(tmp);
    LogWriteFailure(tmp, err);
    return 0;
  }
  std::string path;
  if (ClaimNewNumber(tmp, path) == 0) {
    platform::RemoveFile(tmp);
    return 0;
  }
  return 1;
}

int MsgDirBase::WriteNewMsg(cMSG& msg) {
  return WriteNew([&msg](platform::File& f) { return WriteMsgFile(f, msg); });
}

int MsgDirBase::WriteRawMsg(const RawMsg& raw) {
  return WriteNew([&raw](platform::File& f) {
    bool ok = raw.bytes.empty() || f.Write(raw.bytes);
    return f.Close() && ok;
  });
}

int MsgDirBase::DeleteMsg() {
  if (!Bound() || !Present(cur_)) return 1;
  present_[cur_] = 0;
  return platform::RemoveFile(PathOf(cur_)) ? 1 : 0;
}

std::unique_ptr<RawMsg> MsgDirBase::ReadRawMsg() {
  if (!Bound() || !Present(cur_)) return nullptr;
  platform::File f = platform::Open(PathOf(cur_), platform::OpenMode::Read);
  if (!f.IsOpen()) return nullptr;
  int64_t size = f.Size();
  if (size < 0) return nullptr;
  auto raw = std::make_unique<RawMsg>();
  raw->bytes.resize(static_cast<size_t>(size));
  if (ReadUpTo(f, raw->bytes.data(), raw->bytes.size()) != size) return nullptr;
  return raw;
}

int MsgDirBase::Renumber() {
  Log().Level(105) << '\n' << "Do Renumber for base '" << dir_ << "'" << '\n' << std::string(40, '-') << '\n';
  if (!Rewind()) {
    Log().Level(105) << "Base is Empty?" << '\n';
    return 1;
  }
  uint32_t j = 1;
  for (uint32_t i = 1; i <= count_; ++i) {
    if (!present_[i]) continue;
    while (j <= count_ && present_[j] == 1) ++j;
    if (j >= i) continue;
    std::string from = PathOf(i);
    std::string to = dir_ + CanonicalName(j);
    Log().Level(105) << "Rename '" << from << "' to '" << to << "'" << '\n';
    // The rename refuses an existing target, and a target in another case
    // counts as existing: a file another program wrote since the rescan is
    // never overwritten.
    bool taken = NumberTaken(dir_, j);
    if (taken || !platform::RenameNoReplace(from, to)) {
      Log().Level(100) << "Unable to rename '" << from << "' to '" << to << "'" << '\n';
      return 0;
    }
    present_[j] = 1;
    present_[i] = 0;
    names_.erase(i);
    names_.erase(j);
  }
  return 1;
}

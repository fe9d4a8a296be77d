#include "bases/msg_dir_base.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "address/own_addresses.h"
#include "bases/msg_header.h"
#include "core/ascii.h"
#include "core/file_utils.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/sys_error.h"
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
// the names there can be. (Only for a directory not listed yet: the listing
// already knows every number it holds.)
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

// A *.MSG file has no zone field: a message whose zones are known and that
// has no INTL line is given one, so that no copy into the directory loses
// its zone (readers would take it for the own zone). The line's value is
// made from the header when the text is rebuilt.
void AddIntlWhenZonesKnown(cMSG& msg) {
  auto known = [](uint32_t zone) { return !PartUndefined(zone) && PartNumber(zone) != 0; };
  if (!known(msg.from.zone) || !known(msg.to.zone)) return;
  for (const Kludge& k : msg.kludges)
    if (k.keyword && EqualNoCase(*k.keyword, "\x01INTL")) return;
  msg.kludges.Add("\x01INTL 0:0/0 0:0/0");
}

// The whole file of a message, header and text, to be written in one piece.
std::string MsgFileBytes(cMSG& msg) {
  AddIntlWhenZonesKnown(msg);
  MsgHeaderBytes header = EncodeMsgHeader(HeaderOf(msg));
  std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
  MessageText(msg, bytes);
  return bytes;
}

void LogWriteFailure(const std::string& path, int err) {
  Log().Level(100) << "Unable to write message '" << path << "', Errno: " << ErrnoText(err) << '\n';
}

// A file whose content is complete under a temporary name, written and
// closed; false (errno kept) when any write or the close failed.
bool WriteAndClose(platform::File& f, std::string_view bytes) {
  bool ok = f.Write(bytes);
  int err = errno;
  if (!f.Close()) return false;
  errno = err;
  return ok;
}

}  // namespace

void MsgDirBase::Reset() {
  ReleaseHeld();
  batching_ = false;
  batch_.clear();  // a batch that was not ended leaves nothing
  dirHandle_ = platform::File();
  dir_.clear();
  present_.clear();
  present_.shrink_to_fit();
  names_.clear();
  cur_ = 0;
  count_ = 0;
  watch_.Stop();
  watchTried_ = false;
  takenMax_ = 0;
}

int MsgDirBase::Set(const std::string& name, int /*mode*/) {
  Reset();
  if (name.empty()) return 0;
  std::string dir = platform::NormalizePath(name);
  if (!DirExists(dir)) {
    if (!Cfg().createMissingBase) return 0;
    if (Run().dryRun) {
      Log().Level(200) << "would create message base " << dir << '\n';
      dir_ = dir + "/";
      return 1;
    }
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
  // A number the listing found (or this object wrote) has its canonical name.
  if (Present(n)) return dir_ + CanonicalName(n);
  return platform::ResolveName(dir_, CanonicalName(n));
}

const std::string& MsgDirBase::MsgName() {
  nameBuf_ = PathOf(cur_);
  return nameBuf_;
}

int MsgDirBase::Rewind() {
  ReleaseHeld();
  if (!Bound()) return 0;
  present_.clear();
  names_.clear();
  cur_ = 0;
  count_ = 0;
  dirHandle_ = platform::OpenDirectory(dir_);

  Log().Level(105) << "Do Rewind for mask '" << dir_ << "*.MSG'" << '\n';
  // The names are taken as the directory hands them out, never gathered
  // into one list. Of two files of one number the name first in sorted
  // order keeps it, as if the listing had been sorted.
  std::vector<std::pair<std::string, uint32_t>> second;  // a number seen before
  size_t matched = 0;
  bool listed = platform::ForEachFileName(dir_, "*.MSG", [&](std::string_view file) {
    ++matched;
    std::string name(file);
    Log().Level(105) << "File '" << name << "' matched with mask." << '\n';
    std::string digits;
    uint32_t n = NumberOfName(name, digits);
    if (n == 0) return;
    if (n > kMaxMsgNumber) {
      Log().Level(100) << "Message number of '" << dir_ << name << "' is too large. File skipped." << '\n';
      return;
    }
    Log().Level(105) << digits << " is a number. Add to list." << '\n';
    if (Present(n)) {
      auto it = names_.find(n);
      std::string first = it != names_.end() ? it->second : CanonicalName(n);
      if (name < first) {
        // This name comes first: it keeps the number, the other is the second.
        if (name == CanonicalName(n))
          names_.erase(n);
        else
          names_[n] = name;
        std::swap(first, name);
      }
      second.emplace_back(std::move(name), n);
      return;
    }
    MarkNumber(n);
    if (name != CanonicalName(n)) names_[n] = name;
  });
  if (!listed || matched == 0) {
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
  std::sort(second.begin(), second.end());
  for (const auto& [name, n] : second) {
    if (!Run().dryRun) {
      RenumberSecond(n, name);
      continue;
    }
    // The read-only modes leave a second file of a number where it is and
    // read it under the number a run would give it.
    uint32_t m = count_ + 1;
    while (m <= kMaxMsgNumber && NumberTaken(dir_, m)) ++m;
    if (m > kMaxMsgNumber) continue;
    Log().Level(200) << "Message files '" << PathOf(n) << "' and '" << dir_ << name
                     << "' have one number; would renumber '" << dir_ << name << "' to '" << dir_ << CanonicalName(m)
                     << "'" << '\n';
    MarkNumber(m);
    names_[m] = name;
  }
  Log().Level(105) << kRule << '\n' << "Max message number is: " << count_ << '\n';
  return FirstNumber();
}

int MsgDirBase::FirstNumber() {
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

void MsgDirBase::RenumberSecond(uint32_t n, const std::string& name) {
  const std::string first = PathOf(n);
  const std::string from = dir_ + name;
  // Held while it is renamed: a file another program (or another copy of
  // this one) is working on keeps its name until the next run.
  platform::File hold = platform::Open(from, platform::OpenMode::Read);
  if (!hold.IsOpen()) return;  // gone meanwhile
  if (platform::IsLockedByOther(hold.fd(), false) || !platform::TryHoldFile(hold.fd())) {
    Log().Level(100) << "Message files '" << first << "' and '" << from << "' have one number; '" << from
                     << "' is in use and renumbered next run" << '\n';
    return;
  }
  std::string to;
  uint32_t m = ClaimNumber([&from](const std::string& path) { return platform::RenameNoReplace(from, path); }, to);
  if (m == 0) {
    Log().Level(100) << "Message files '" << first << "' and '" << from << "' have one number; unable to rename '"
                     << from << "' to '" << to << "', Errno: " << ErrnoText(errno) << ". File skipped." << '\n';
    return;
  }
  Log().Level(100) << "Message files '" << first << "' and '" << from << "' have one number; '" << from
                   << "' renamed to '" << to << "'" << '\n';
}

int MsgDirBase::Next() {
  ReleaseHeld();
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
  ReleaseHeld();
  readId_ = platform::FileState();
  if (!Bound() || !Present(cur_)) {
    errno = ENOENT;  // deleted during this walk
    return 0;
  }
  std::string path = PathOf(cur_);
  const std::string_view name = NameInDir(path);
  platform::File f = name.empty() ? platform::OpenToRead(path) : platform::OpenToReadIn(dirHandle_, std::string(name));
  if (!f.IsOpen()) {
    int err = errno;
    // A file another program has just removed is simply no longer there.
    // One that may not be read is no lock: it is said so and tried again.
    if (err == ENOENT) return 0;
    Log().Level(100) << "Unable to open message '" << path << "', Errno: " << ErrnoText(err) << '\n';
    errno = err == EACCES ? EAGAIN : err;
    return 0;
  }
  if (platform::IsLockedByOther(f.fd(), false) || !platform::TryHoldFile(f.fd())) {
    errno = EACCES;
    return 0;
  }
  // Opened just before another copy deleted it, and held once that copy let
  // go of it: the message has left the base and is not read again. The same
  // status tells a writer at work once the file is read.
  const platform::FileState before = platform::StateOf(f);
  if (before.known && before.links == 0) {
    errno = ENOENT;
    return 0;
  }
  if (!FillFromFile(f, before, path, msg)) return 0;
  held_ = std::move(f);
  return 1;
}

void MsgDirBase::HoldAgain(const std::string& path) {
  platform::File f = platform::Open(path, platform::OpenMode::Read);
  if (f.IsOpen() && platform::TryHoldFile(f.fd())) held_ = std::move(f);
}

bool MsgDirBase::ShortRead(ssize_t got, const std::string& path, const char* what, const char* still) const {
  int err = got < 0 ? errno : 0;
  if (got >= 0 && StillBeingWritten(path)) {
    Log().Level(100) << "Message '" << path << "' " << still << "; tried again next run" << '\n';
    errno = EAGAIN;  // left where it is, not a lock and not a bad message
    return false;
  }
  // A short file has no error number: what is wrong with it is said.
  if (got < 0)
    Log().Level(100) << what << ", Errno: " << ErrnoText(err) << '\n';
  else if (got == 0)
    Log().Level(100) << what << ": '" << path << "' is empty" << '\n';
  else
    Log().Level(100) << what << ": '" << path << "' holds " << static_cast<long long>(got) << " bytes, a header "
                     << static_cast<unsigned long>(kMsgHeaderSize) << '\n';
  // A complete file that is too short is malformed; an error of the read
  // itself keeps its number (EIO is tried again next run).
  errno = got < 0 ? err : EBADMSG;
  return false;
}

bool MsgDirBase::FillFromFile(platform::File& f, const platform::FileState& before, const std::string& path,
                              cMSG& msg) {
  static constexpr const char* kHeaderStill = "is shorter than a message header and still being written";
  // The whole file, read until a read comes back short of the room it was
  // given (the end of a regular file), into a buffer kept for the next
  // message. One byte more than it holds is zero, so that a text whose own
  // NUL is missing still ends.
  if (readBuf_.size() < kReadRoom) readBuf_.resize(kReadRoom);
  // A writer at work shows in the file's size and time.
  size_t len = 0;
  for (;;) {
    const size_t room = readBuf_.size() - 1 - len;
    const ssize_t got = f.Read(readBuf_.data() + len, room);
    if (got < 0) {
      const char* what = len < kMsgHeaderSize ? "Unable to read message header" : "Unable to read message body";
      return ShortRead(got, path, what, kHeaderStill);
    }
    len += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < room) break;
    readBuf_.resize(readBuf_.size() * 2);
  }
  char* data = readBuf_.data();
  const platform::FileState after = platform::StateOf(f);
  if (!after.SameIdentity(before) || after.size != static_cast<int64_t>(len)) {
    Log().Level(100) << "Message '" << path << "' changed while it was read; tried again next run" << '\n';
    errno = EAGAIN;
    return false;
  }
  if (len < kMsgHeaderSize)
    return ShortRead(static_cast<ssize_t>(len), path, "Unable to read message header", kHeaderStill);
  readId_ = before;
  // Every writer ends the text with a NUL: a young file without it (a
  // header alone, or a text cut short) is still being written.
  if ((len == kMsgHeaderSize || data[len - 1] != '\0') && StillBeingWritten(path)) {
    Log().Level(100) << "Message '" << path
                     << "' does not end with its NUL yet and is still being written; tried again next run" << '\n';
    errno = EAGAIN;
    return false;
  }
  data[len] = '\0';
  FillHeader(DecodeMsgHeader(reinterpret_cast<const uint8_t*>(data)), msg);
  if (len == kMsgHeaderSize) {
    if (Cfg().useOwnZone) {
      msg.from.zone = MainAddress().zone;
      msg.to.zone = MainAddress().zone;
    }
    return true;
  }
  SplitBody(msg, data + kMsgHeaderSize);
  // A message far larger than most does not keep its buffer.
  if (readBuf_.size() > 16 * kReadRoom) {
    readBuf_.resize(kReadRoom);
    readBuf_.shrink_to_fit();
  }
  return true;
}

int MsgDirBase::WriteOneMsg(uint32_t n, cMSG& msg) {
  std::string path = PathOf(n);
  // The new text goes into a temporary file beside the message, which then
  // replaces it in one rename: a failed write leaves the old message whole.
  std::string tmp;
  platform::File f = platform::CreateTempFile(dir_, ".bravik-", tmp);
  if (!f.IsOpen()) {
    LogWriteFailure(path, errno);
    return 0;
  }
  if (!WriteAndClose(f, MsgFileBytes(msg)) || !platform::RenameReplace(tmp, path)) {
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
  readId_ = held_.IsOpen() ? platform::StateOf(held_) : platform::StateAt(PathOf(cur_));
  return 1;
}

void MsgDirBase::NoteTaken(std::string_view name) {
  std::string digits;
  uint32_t n = NumberOfName(std::string(name), digits);
  if (n <= kMaxMsgNumber && n > takenMax_) takenMax_ = n;
}

void MsgDirBase::LearnNewNames() {
  if (watch_.Active() && watch_.Drain([this](std::string_view name) { NoteTaken(name); })) return;
  if (watchTried_ && !watch_.Active()) return;  // no watch: every number is looked up
  // Watched from now on, then listed once: no name can fall between.
  watchTried_ = true;
  if (!watch_.Start(dir_)) {
    Log().Level(105) << "No watch on '" << dir_ << "', Errno: " << ErrnoText(errno) << '\n';
    return;
  }
  std::vector<std::string> names;
  if (!platform::ListFileNames(dir_, "*.MSG", names)) {
    watch_.Stop();
    return;
  }
  for (const std::string& name : names) NoteTaken(name);
}

uint32_t MsgDirBase::ClaimNumber(const std::function<bool(const std::string&)>& give, std::string& path) {
  // Every number in use is below takenMax_ when the directory is watched:
  // the listing and the kernel's notes of what other programs added since,
  // in any case of ".msg". A number taken in the moment between makes the
  // no-replace name fail below. Without a watch, the eight spellings of
  // each number are looked up.
  LearnNewNames();
  for (uint32_t n = std::max(count_, takenMax_) + 1; n <= kMaxMsgNumber; ++n) {
    if (!watch_.Active() && NumberTaken(dir_, n)) continue;
    path = dir_ + CanonicalName(n);
    if (give(path)) {
      MarkNumber(n);
      return n;
    }
    if (errno != EEXIST) return 0;
  }
  Log().Level(100) << "No free message number in '" << dir_ << "'" << '\n';
  errno = ENOSPC;
  return 0;
}

int MsgDirBase::WriteNew(std::string_view bytes) {
  if (!Bound()) return 0;
  // The message is written whole into a file that has no name yet and only
  // then linked to its number: a run that is killed while it writes leaves
  // nothing in the base, and the file is written once, in one piece.
  // A batch asks whom its new files go to once.
  platform::File f = batching_ ? platform::CreateUnnamedFile(dir_, batchOwner_) : platform::CreateUnnamedFile(dir_);
  if (!f.IsOpen()) return batching_ && !batch_.empty() ? 0 : WriteNewNamed(bytes);
  if (!f.Write(bytes)) {
    LogWriteFailure(dir_, errno);
    return 0;
  }
  if (batching_) {
    batch_.push_back(std::move(f));
    return 1;
  }
  std::string path;
  if (LinkNew(f, path) == 0) return errno == ENOSYS ? WriteNewNamed(bytes) : 0;
  return 1;
}

// The number the file got, or 0 after logging (errno ENOSYS: the file
// system cannot name unnamed files; nothing was logged then).
uint32_t MsgDirBase::LinkNew(platform::File& f, std::string& path) {
  uint32_t n = ClaimNumber([&f](const std::string& p) { return platform::LinkUnnamedFile(f, p); }, path);
  if (n == 0) {
    if (errno != ENOSYS) LogWriteFailure(path.empty() ? dir_ : path, errno);
    return 0;
  }
  if (!f.Close()) {
    int err = errno;
    present_[n] = 0;
    platform::RemoveFile(path);
    LogWriteFailure(path, err);
    errno = err;
    return 0;
  }
  return n;
}

int MsgDirBase::BeginBatch() {
  if (!Bound()) return 0;
  batching_ = true;
  batch_.clear();
  batchOwner_ = platform::OwnerOfNewFilesIn(dir_);
  return 1;
}

std::vector<std::string> MsgDirBase::BatchIdentities() {
  std::vector<std::string> ids;
  ids.reserve(batch_.size());
  for (const platform::File& f : batch_) ids.push_back(platform::FileIdentity(f));
  return ids;
}

// The batch's files get their numbers in order; one that cannot takes the
// ones named before it away again, so that the batch is there whole or not
// at all.
int MsgDirBase::EndBatch() {
  batching_ = false;
  std::vector<std::pair<uint32_t, std::string>> named;
  for (platform::File& f : batch_) {
    std::string path;
    if (const uint32_t n = LinkNew(f, path); n != 0) {
      named.emplace_back(n, path);
      continue;
    }
    for (const auto& [n, p] : named) {
      platform::RemoveFile(p);
      present_[n] = 0;
    }
    batch_.clear();
    return 0;
  }
  batch_.clear();
  return 1;
}

int MsgDirBase::WriteNewNamed(std::string_view bytes) {
  // Where the file system has no unnamed files: under a temporary name
  // first, then renamed to the number, with the same effect.
  std::string tmp;
  platform::File f = platform::CreateTempFile(dir_, ".bravik-", tmp);
  if (!f.IsOpen()) {
    LogWriteFailure(dir_, errno);  // the base, not the passing name
    return 0;
  }
  if (!WriteAndClose(f, bytes)) {
    int err = errno;
    platform::RemoveFile(tmp);
    LogWriteFailure(dir_, err);
    return 0;
  }
  std::string path;
  if (ClaimNumber([&tmp](const std::string& p) { return platform::RenameNoReplace(tmp, p); }, path) == 0) {
    LogWriteFailure(path.empty() ? dir_ : path, errno);
    platform::RemoveFile(tmp);
    return 0;
  }
  return 1;
}

int MsgDirBase::WriteNewMsg(cMSG& msg) { return WriteNew(MsgFileBytes(msg)); }

int MsgDirBase::WriteRawMsg(const RawMsg& raw) {
  return WriteNew(std::string_view(reinterpret_cast<const char*>(raw.bytes.data()), raw.bytes.size()));
}

int MsgDirBase::DeleteMsg() {
  if (!Bound() || !Present(cur_)) return 1;
  const std::string path = PathOf(cur_);
  present_[cur_] = 0;
  // Only the file that was read goes: another program may have written a
  // new message under the number since.
  const platform::FileState now = readId_.known ? platform::StateAt(path) : platform::FileState();
  if (now.known && !now.SameIdentity(readId_)) {
    Log().Level(100) << "Message '" << path << "' is no longer the file that was read: another program replaced it; "
                     << "the new file stays" << '\n';
    return 1;
  }
  const std::string_view name = NameInDir(path);
  if (!(name.empty() ? platform::RemoveFile(path) : platform::RemoveFileIn(dirHandle_, std::string(name)))) return 0;
  heldRemoved_ = held_.IsOpen();
  return 1;
}

std::string_view MsgDirBase::NameInDir(const std::string& path) const {
  if (!dirHandle_.IsOpen() || path.size() <= dir_.size() || !path.starts_with(dir_)) return {};
  const std::string_view name = std::string_view(path).substr(dir_.size());
  return name.find('/') == std::string_view::npos ? name : std::string_view();
}

void MsgDirBase::ReleaseHeld() {
  if (heldRemoved_) platform::CloseRemovedLater(std::move(held_));
  heldRemoved_ = false;
  held_ = platform::File();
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
  readId_ = platform::StateOf(f);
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
      Log().Level(100) << "Unable to rename '" << from << "' to '" << to << "'" << Because(errno) << '\n';
      return 0;
    }
    present_[j] = 1;
    present_[i] = 0;
    names_.erase(i);
    names_.erase(j);
  }
  return 1;
}

/*
 * Walks a single packet, or the *.pkt files of a directory one after another, and applies
 * deletions when a packet is closed. Set binds the name, Rewind lists the directory and opens the
 * first packet, and Next steps to the next type word, which it finds from the end of the message
 * before. Reading or passing over a message records its extent in slots_; DeleteMsg clears the
 * keep flag there, and ClosePkt turns the flags into a removed or rewritten file. Damage found on
 * the way is collected in damage_ and acted on at the close. The close works by pktPath_, so a
 * packet has to be closed before that path moves on.
 */
#include "bases/pkt_base.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "address/passwords.h"
#include "bases/pkt_format.h"
#include "core/ascii.h"
#include "core/byte_order.h"
#include "core/checksum.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/settings.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "message/kludges.h"

namespace {

constexpr size_t kTextStep = 4096;

// Block size for copying what follows the last known message, so memory use does not grow with the
// length of that rest.
constexpr size_t kTailBlock = 10240;

// The configured password and the packet's, compared without regard to case.
bool PasswordMatches(const FTNAddr& sender, std::string_view inPacket) {
  // Only the first 8 characters of the configured password count, so "LONGPASSWORD" is compared as
  // "LONGPASS". A sender without a configured password gets an empty one, which matches only a
  // packet whose password is empty too.
  const char* configured = PasswordFor(sender);
  std::string_view want = configured ? std::string_view(configured, strnlen(configured, 8)) : std::string_view();
  return EqualNoCase(want, inPacket);
}

// The words of a failed read, by the field where the message stopped.
const char* FieldWords(PktField f) {
  // A stop in any other field gives an empty string, so the log line still reads well without the
  // addition.
  switch (f) {
    case PktField::ToName: return " (ToName)";
    case PktField::FromName: return " (FromName)";
    case PktField::Subject: return " (Subject)";
    default: return "";
  }
}

// The free name a damaged packet is set aside under: its extension becomes
// ".bad" (the convention of tossers); when that is taken, ".1.bad", ...
std::string BadName(const std::string& path, int n) {
  // The dot is looked for in the file part alone, so a dot in a directory name is not taken for an
  // extension. "in.d/12ab.pkt" gives "in.d/12ab.bad" for n = 0 and "in.d/12ab.2.bad" for n = 2. A
  // name whose only dot is its first character is kept whole as the stem.
  const std::string_view part = platform::FilePart(path);
  const size_t dot = part.rfind('.');
  std::string stem = path.substr(0, path.size() - part.size()) +
                     std::string(dot == std::string_view::npos || dot == 0 ? part : part.substr(0, dot));
  return stem + (n == 0 ? std::string() : "." + std::to_string(n)) + ".bad";
}

}  // namespace

std::string PktMoveRecordPath(const std::string& pktPath) { return pktPath + ".bvm"; }

// ---- Binding ---------------------------------------------------------------

void PktBase::Reset() {
  // Has to come first: it applies the pending deletions and may rename the packet, for which it
  // needs pktPath_ and dirPattern_ as they still are. The destructor ends here too, so dropping a
  // base also applies its deletions.
  ClosePkt();
  listing_.clear();
  listPos_ = 0;
  listingOpen_ = false;
  dir_.clear();
  dirPattern_.clear();
  pktPath_.clear();
  maskText_.clear();
  mask_ = FTNAddr::Invalid();
  noPassword_ = false;
  bound_ = false;
}

int PktBase::Set(const std::string& name, int mode) {
  Reset();
  if (name.empty() || name[0] != '#') return 0;
  if (mode == kBaseTarget) return 0;
  size_t at = 1;
  if (name.size() > 1 && name[1] == '#') {
    noPassword_ = true;
    at = 2;
  }
  std::string rest = name.substr(at);
  std::string path = rest;
  maskText_ = "*";
  size_t bang = rest.find('!');
  if (bang != std::string::npos) {
    path = rest.substr(0, bang);
    maskText_ = rest.substr(bang + 1);
  }
  Log().Level(105) << "PKTBASE FTN Mask: '" << maskText_ << "'" << '\n';
  ParseAddr(mask_, maskText_);
  // The result of ParseAddr is not looked at; the parts of the mask decide. A part may be a number
  // or carry the Any flag, and any other flag bit makes the whole name refused.
  for (int i = 0; i < 4; ++i) {
    if ((mask_.part(i) & FTNAddr::kFlagMask & ~FTNAddr::Any) != 0) return 0;
  }
  path = platform::NormalizePath(path);
  if (path.empty()) return 0;
  platform::FileInfo info = platform::Stat(path);
  if (!info.exists) return 0;
  // From here on a non-empty dirPattern_ is what marks a directory base; the other methods test it
  // to decide whether the walk goes on to another packet.
  if (info.isDir) {
    dir_ = platform::StripTrailingSlash(path);
    dirPattern_ = platform::JoinPath(dir_, "*.pkt");
    Log().Level(105) << "PKTBASE DirName: '" << dirPattern_ << "'" << '\n';
  } else if (S_ISREG(info.mode)) {
    pktPath_ = path;
    Log().Level(105) << "PKTBASE PktName: '" << pktPath_ << "'" << '\n';
  } else {
    Log().Level(105) << "No one type" << '\n';
    return 0;
  }
  bound_ = true;
  return 1;
}

int PktBase::CanWrite() {
  Reader().ConfigError("You can't save to or rewrite in *.PKT base.");
  return 0;
}

// Builds the name in nameBuf_, which BaseName uses as well: the returned reference changes its
// text with the next call of either, so copy it to keep it.
const std::string& PktBase::MsgName() {
  nameBuf_ = "#" + pktPath_ + ":" + std::to_string(index_);
  return nameBuf_;
}

const std::string& PktBase::BaseName() {
  nameBuf_ = noPassword_ ? "##" : "#";
  nameBuf_ += dirPattern_.empty() ? pktPath_ : dirPattern_;
  nameBuf_ += "!";
  nameBuf_ += FormatAddr(mask_);
  return nameBuf_;
}

// ---- Walking ---------------------------------------------------------------

bool PktBase::NextListed(const char* noneText) {
  // The listing is the one Rewind took, so packets that arrive during the walk are not seen.
  // listPos_ moves on before the entry is tested, so each entry is considered once. When the list
  // is used up listingOpen_ goes false, and further calls return false until the next Rewind.
  while (listingOpen_ && listPos_ < listing_.size()) {
    const platform::DirEntry& e = listing_[listPos_++];
    if (!e.info.exists || e.info.isDir || e.info.hidden) continue;
    pktPath_ = platform::JoinPath(dir_, e.name);
    Log().Level(105) << "New PKT == '" << pktPath_ << "'" << '\n';
    return true;
  }
  Log().Level(105) << noneText << '\n';
  listing_.clear();
  listingOpen_ = false;
  return false;
}

void PktBase::RemoveLeftTemps() const {
  // A single-file base has no dir_, so the directory is taken from the packet's path; an empty one
  // stands for the current directory.
  const std::string dir = dirPattern_.empty() ? std::string(platform::DirPart(pktPath_)) : dir_;
  std::vector<platform::DirEntry> temps;
  if (!platform::ListDir(dir.empty() ? "." : dir, ".tpkt-*.tmp", temps)) return;
  for (const platform::DirEntry& e : temps) {
    if (e.info.isDir) continue;
    const std::string path = platform::JoinPath(dir.empty() ? "." : dir, e.name);
    // Compact holds its temporary file while writing, so a hold won here means that no run is
    // working on it. The file object lives to the end of the loop step, so the removal happens
    // while it is still open.
    platform::File f = platform::Open(path, platform::OpenMode::Read);
    if (!f.IsOpen() || !platform::TryHoldFile(f.fd())) continue;  // its writer is at work
    // The read-only modes leave it.
    if (Run().dryRun)
      Log().Level(105) << "Would remove '" << path << "', left by an interrupted run" << '\n';
    else if (platform::RemoveFile(path))
      Log().Level(105) << "Removed '" << path << "', left by an interrupted run" << '\n';
  }
}

int PktBase::Rewind() {
  Log().Level(105) << "------ Rewind for *.PKT --------" << '\n';
  if (!bound_) return 0;
  // Closing comes before the new listing, so that packets removed or set aside by the close do not
  // turn up in it. If the deletions cannot be applied, the rewind fails.
  if (!ClosePkt()) return 0;
  RemoveLeftTemps();
  Log().Level(105) << "------ _Close OK. --------" << '\n';
  listing_.clear();
  listingOpen_ = false;
  index_ = 0;
  if (!dirPattern_.empty()) {
    if (!platform::ListDir(dir_, "*.pkt", listing_)) {
      Log().Level(105) << "Null from OpenDir." << '\n';
      return 0;
    }
    listingOpen_ = true;
    listPos_ = 0;
    if (!NextListed("Null from ReadDir.")) return 0;
  }
  // OpenPkt leaves index_ at 0 and Next raises it to 1. When OpenPkt succeeds but has skipped the
  // packet, no file is open and Next moves on through the listing by itself.
  return OpenPkt() && Next() ? 1 : 0;
}

int PktBase::OpenPkt() {
  Log().Level(105) << "_Open PKT '" << pktPath_ << "'" << '\n';
  // Deletions are applied to the file named by pktPath_, which by now is already the new packet.
  // Rewind and Next therefore close the old packet before they call NextListed, and this call then
  // has nothing left to apply.
  if (!ClosePkt()) return 0;
  pktFile_ = platform::Open(pktPath_, platform::OpenMode::Read);
  if (!pktFile_.IsOpen()) {
    // A packet another program took away after the listing is passed over.
    if (errno == ENOENT && !dirPattern_.empty()) return 1;
    Log().Level(100) << "   Error _open PKT '" << pktPath_ << "'" << Because(errno) << '\n';
    return 0;
  }
  uint8_t raw[kPktHeaderSize];
  if (!pktFile_.PRead(raw, sizeof raw, 0)) {
    Log().Level(100) << "   Error reading PKT header." << '\n';
    // No slot and no damage has been noted yet, so the plain close is enough; the packet is passed
    // over and keeps its name.
    ClosePacketFile();
    if (dirPattern_.empty()) return 0;
    // One cut packet in a directory must not hide the packets after it.
    Log().Level(100) << "   PKT '" << pktPath_ << "' skipped." << '\n';
    return 1;
  }
  PktHeader h = DecodePktHeader(raw);
  if (!PktFormatAccepted(h)) {
    Log().Level(105) << "   " << unsigned{h.packetType} << " " << unsigned{h.capWord} << " "
                     << unsigned{h.capWordSwapped} << '\n';
    Log().Level(100) << "   Error: destroyed header or unknown PKT format in PKT '" << pktPath_ << "'" << '\n'
                     << "   PKT '" << pktPath_ << "' skipped." << '\n';
    ClosePacketFile();
    return 1;
  }
  // The sender is needed first: it is tested against the mask and then selects the configured
  // password to compare with.
  FTNAddr sender = PktSender(h);
  Log().Level(105) << "PKT from: " << sender << '\n';
  if (!AddrEqual(sender, mask_)) {
    ClosePacketFile();
    Log().Level(101) << "Sender of PKT '" << pktPath_ << "' not match with " << mask_ << '\n';
    return 1;
  }
  // Neither password is ever written to the log.
  if (!noPassword_ && !PasswordMatches(sender, PktPassword(h))) {
    Log().Level(101) << "Wrong password in PKT '" << pktPath_ << "'" << '\n';
    ClosePacketFile();
    return 1;
  }
  index_ = 0;
  slots_.clear();
  reachedEnd_ = false;
  return 1;
}

// Each turn of the loop either settles on a message of the open packet and returns 1, or closes
// the packet and takes the next one from the listing. A return of 0 ends the walk: no packet is
// left, the base is a single file, or a packet could not be opened or closed.
int PktBase::Next() {
  ++index_;
  for (;;) {
    if (pktFile_.IsOpen()) {
      uint64_t off = kPktHeaderSize;
      if (index_ > 1) {
        // The message before must be passed over; a damaged one ends this
        // packet, which keeps it and everything after it. The walk goes on
        // with the next packet of the directory.
        --index_;
        // KnowCurrent and the texts it logs go by index_, so it is set back for the call. Moving
        // from message 1 to 2, index_ is 2, drops to 1 while message 1 is measured, and returns to
        // 2; the new offset is then slots_[0].end.
        bool known = KnowCurrent();
        ++index_;
        if (!known) {
          if (!ClosePkt() || dirPattern_.empty()) return 0;
          continue;
        }
        off = slots_[index_ - 2].end;
      }
      uint8_t type[2];
      // Cleared so that a failed read can be judged: errno still 0 is taken as the end of the
      // data, anything else as a read error. With the next type word due at 1000, a file of 1000
      // bytes counts as ended, while one of 1001 bytes is damaged. A read error marks nothing.
      errno = 0;
      if (!pktFile_.PRead(type, 2, off)) {
        Log().Level(100) << "   Error: Unable to read signature from PKT '" << pktPath_ << "'" << Because(errno)
                         << '\n';
        // Data that ends right behind a message lacks only its terminator:
        // every message in it is known, so it ends there as at a
        // terminator. A stray byte after the last message is damage.
        if (errno == 0 && static_cast<int64_t>(off) == pktFile_.Size()) {
          reachedEnd_ = true;
        } else if (errno == 0) {
          MarkDamaged("it ends inside the type word after message " + std::to_string(index_ - 1));
        }
        if (!ClosePkt() || dirPattern_.empty()) return 0;
        continue;
      }
      uint16_t t = GetLe16(type);
      // Only the type word has been read so far. The extent of the message becomes known when it
      // is read, deleted or passed over.
      if (t == 2) {
        curStart_ = off;
        return 1;
      }
      if (t != 0) {
        Log().Level(100) << "   Error: Wrong signature in PKT '" << pktPath_ << "'" << '\n';
        MarkDamaged("wrong signature " + std::to_string(t) + " at message " + std::to_string(index_));
        if (!ClosePkt() || dirPattern_.empty()) return 0;
        continue;
      }
      // Set before the close, because ApplyDeletions removes a fully deleted packet only when this
      // flag is true.
      reachedEnd_ = true;
      if (!ClosePkt()) return 0;
    }
    // The packet is finished (or was skipped): on to the next one.
    if (dirPattern_.empty()) return 0;
    if (!NextListed("Null from ReadDir in Next.")) return 0;
    if (!OpenPkt()) return 0;
    // OpenPkt has put index_ back to 0, and the loop does not pass the increment at the top again.
    // If the packet was skipped, no file is open and the next turn takes the one after it.
    index_ = 1;
  }
}

// ---- Messages --------------------------------------------------------------

PktBase::At PktBase::ReadMessageAt(uint64_t off, std::string& raw, PktMsg& out, PktField& field) {
  field = PktField::None;
  int64_t size = pktFile_.Size();
  if (size < 0) return At::IoError;
  // An offset at or behind the end of the file leaves 0 bytes. The first read is limited to what
  // is there, so a cut message reaches the parser as a short buffer instead of failing as a read
  // error.
  uint64_t avail = off < static_cast<uint64_t>(size) ? static_cast<uint64_t>(size) - off : 0;
  size_t head = avail < kPackedHeadMax ? static_cast<size_t>(avail) : kPackedHeadMax;
  raw.assign(head, '\0');
  if (head > 0 && !pktFile_.PRead(raw.data(), head, off)) return At::IoError;
  size_t pos = 0;
  // This first parse serves to find where the text begins, which pos gives afterwards, and to
  // report a broken head before any text is read.
  switch (ReadPackedHead(raw, pos, out, &field)) {
    case PktRead::Message: break;
    case PktRead::End: return At::End;
    case PktRead::Bad: return At::Bad;
    case PktRead::Truncated: return At::Truncated;
    case PktRead::Damaged: return At::Damaged;
  }
  // The text: in growing steps until its NUL, never past the end of the file.
  size_t searched = pos;
  // The length of the text is not stored, so the buffer grows until a NUL turns up. With 10000
  // bytes available and 500 read, it grows to 4596, 8692 and then 10000. Each search starts at the
  // bytes just added; if the last step brings no NUL, the message is truncated in its text.
  while (raw.find('\0', searched) == std::string::npos) {
    searched = raw.size();
    if (raw.size() >= avail) {
      field = PktField::Text;
      return At::Truncated;
    }
    size_t step = avail - raw.size() < kTextStep ? static_cast<size_t>(avail - raw.size()) : kTextStep;
    raw.resize(raw.size() + step);
    if (!pktFile_.PRead(raw.data() + searched, step, off + searched)) return At::IoError;
  }
  // Parsed again from the start because growing raw may have moved its bytes, and the views in out
  // must point into the final buffer. The caller has to keep raw alive and unchanged while it uses
  // out.
  pos = 0;
  PktRead r = ReadPackedMsg(raw, pos, out, &field);
  return r == PktRead::Message ? At::Message : At::Truncated;
}

bool PktBase::KnowCurrent() {
  // slots_ has no gaps: message n is at slots_[n - 1], and a new slot is added only for the
  // message right after the last known one.
  if (index_ <= slots_.size()) return true;
  std::string raw;
  PktMsg m;
  PktField field;
  const At r = ReadMessageAt(curStart_, raw, m, field);
  if (r != At::Message) {
    Log().Level(100) << "   Error: Destroyed message " << MsgName() << '\n';
    NoteDamage(r, field);
    return false;
  }
  // m.end counts from the start of the message, so the file offset is the sum: a message at 700
  // with an end of 250 reaches to 950.
  slots_.push_back(Slot{curStart_, curStart_ + m.end, true});
  return true;
}

// On failure errno tells the caller why: 0 when there is no current message, EBADMSG for a damaged
// one, or the error of the failed read.
int PktBase::ReadMsg(cMSG& msg) {
  msg.Clear();
  if (!pktFile_.IsOpen() || index_ == 0) {
    errno = 0;
    return 0;
  }
  std::string raw;
  PktMsg m;
  PktField field;
  At r = ReadMessageAt(curStart_, raw, m, field);
  if (r != At::Message) {
    // Saved before the log calls and the close below, which may change errno.
    int err = r == At::IoError ? errno : 0;
    if (field == PktField::Text) {
      Log().Level(100) << "   Error reading body of message." << '\n';
    } else {
      Log().Level(100) << "   Error: Unable to read message header" << FieldWords(field) << " from PKT '" << pktPath_
                       << "'" << '\n';
    }
    // A read error may pass; a damaged message is a bad message. Its packet
    // is closed at once: the deletions of the messages before it are
    // applied and it is set aside, so that neither this run (whatever the
    // bad-message policy does) nor a later one meets it again.
    NoteDamage(r, field);
    if (!damage_.empty()) {
      // ClosePkt sets index_ to 0, but MsgName still has to name the bad message. Next is not
      // misled by the restored value, since with no file open it goes straight to the listing.
      const uint32_t index = index_;
      ClosePkt();
      index_ = index;  // the bad message is still named by its place
    }
    errno = r == At::IoError && err != 0 ? err : EBADMSG;
    return 0;
  }
  PackedToMsg(m, msg);
  // A message read again (or after DeleteMsg) keeps what was decided for it.
  if (index_ == slots_.size() + 1) slots_.push_back(Slot{curStart_, curStart_ + m.end, true});
  return 1;
}

// The checksum covers the bytes from the type word through the NUL of the text, not whatever was
// read behind it. CutMessages sums the same range, so the two must stay in step. No slot is added
// and no damage noted here.
bool PktBase::CurrentPacked(PackedRef& out) {
  if (!pktFile_.IsOpen() || index_ == 0) return false;
  std::string raw;
  PktMsg m;
  PktField field;
  if (ReadMessageAt(curStart_, raw, m, field) != At::Message) return false;
  out = PackedRef{curStart_, Checksum(std::string_view(raw.data(), m.end))};
  return true;
}

std::vector<std::string> PktBase::LeftMoveRecords() const {
  std::vector<std::string> out;
  if (!bound_) return out;
  if (dirPattern_.empty()) {
    if (platform::FileExists(PktMoveRecordPath(pktPath_))) out.push_back(PktMoveRecordPath(pktPath_));
    return out;
  }
  std::vector<platform::DirEntry> records;
  if (!platform::ListDir(dir_, "*.pkt.bvm", records)) return out;
  for (const platform::DirEntry& e : records)
    if (!e.info.isDir) out.push_back(platform::JoinPath(dir_, e.name));
  return out;
}

// Walks like Next but logs nothing, marks no damage and leaves the file open. Stopping at a bad
// message or a read error leaves reachedEnd_ false, so that the packet cannot be deleted as a
// whole. It appends, so slots_ has to be empty at the start.
void PktBase::ReadAllSlots() {
  uint64_t off = kPktHeaderSize;
  for (;;) {
    uint8_t type[2];
    errno = 0;
    if (!pktFile_.PRead(type, 2, off)) {
      reachedEnd_ = errno == 0 && static_cast<int64_t>(off) == pktFile_.Size();
      return;
    }
    const uint16_t t = GetLe16(type);
    if (t == 0) reachedEnd_ = true;
    if (t != 2) return;
    std::string raw;
    PktMsg m;
    PktField field;
    if (ReadMessageAt(off, raw, m, field) != At::Message) return;
    slots_.push_back(Slot{off, off + m.end, true});
    off += m.end;
  }
}

PktBase::Cut PktBase::CutMessages(const std::string& path, const std::vector<PackedRef>& cuts) {
  // A private object that was never bound with Set: the file is opened directly, without testing
  // its header, sender or password.
  PktBase p;
  p.pktPath_ = path;
  p.pktFile_ = platform::Open(path, platform::OpenMode::Read);
  if (!p.pktFile_.IsOpen()) {
    Log().Level(100) << "   Error _open PKT '" << path << "'" << Because(errno) << '\n';
    return Cut::Failed;
  }
  p.ReadAllSlots();
  // The references are checked one by one and nothing is written until the last has matched, so
  // one mismatch leaves the whole packet as it was.
  for (const PackedRef& c : cuts) {
    auto it = std::find_if(p.slots_.begin(), p.slots_.end(), [&](const Slot& s) { return s.start == c.offset; });
    uint64_t sum = 0;
    if (it != p.slots_.end()) {
      std::string raw;
      PktMsg m;
      PktField field;
      if (p.ReadMessageAt(it->start, raw, m, field) == At::Message) sum = Checksum(std::string_view(raw.data(), m.end));
    }
    if (it == p.slots_.end() || sum != c.sum) {
      // Drops the keep flags already cleared for earlier references. Otherwise the destructor of p
      // would close the packet through ClosePkt and apply them.
      p.ClosePacketFile();
      return Cut::Changed;
    }
    it->keep = false;
  }
  return p.ApplyDeletions() ? Cut::Done : Cut::Failed;
}

int PktBase::DeleteMsg() {
  if (!pktFile_.IsOpen() || index_ == 0) return 0;
  // A message whose end cannot be found cannot be cut out: it stays.
  if (!KnowCurrent()) return 0;
  // Only a mark: the message stays in the file and can be read again until the packet is closed.
  // KnowCurrent has just made sure that this slot exists.
  slots_[index_ - 1].keep = false;
  return 1;
}

// ---- Closing and compacting ----------------------------------------------------

void PktBase::ClosePacketFile() {
  // Forgets the packet without applying anything. pktPath_ is kept, because callers still remove,
  // rename or name the file afterwards.
  pktFile_.Close();
  index_ = 0;
  slots_.clear();
  reachedEnd_ = false;
  damage_.clear();
}

void PktBase::MarkDamaged(const std::string& what) {
  // The first damage found is kept, and later calls do not overwrite it.
  if (damage_.empty()) damage_ = what;
}

void PktBase::NoteDamage(At r, PktField field) {
  // A read error says nothing about the bytes of the packet, so it must not cause a rename.
  if (r == At::Message || r == At::IoError) return;
  const std::string where = " of message " + std::to_string(index_);
  if (r == At::Bad || r == At::End) {
    MarkDamaged("no message signature at message " + std::to_string(index_));
  } else if (r == At::Damaged) {
    MarkDamaged(std::string(PktFieldName(field)) + where + " does not end within its field");
  } else {
    MarkDamaged("it ends inside the " + std::string(PktFieldName(field)) + where);
  }
}

void PktBase::SetAside(const std::string& what) {
  // The rename itself tests whether the name is free, and only EEXIST leads to the next number. On
  // any other error, or after 1000 taken names, the packet keeps its name and the failure is
  // logged.
  for (int n = 0; n < 1000; ++n) {
    const std::string bad = BadName(pktPath_, n);
    if (platform::RenameNoReplace(pktPath_, bad)) {
      Log().Level(100) << "   Damaged PKT '" << pktPath_ << "' (" << what << ") set aside as '" << bad << "'" << '\n';
      return;
    }
    if (errno != EEXIST) break;
  }
  Log().Level(100) << "   Unable to set damaged PKT '" << pktPath_ << "' aside (" << what
                   << "). Errno: " << ErrnoText(errno) << '\n';
}

void PktBase::SayWouldSetAside(const std::string& what) const {
  int n = 0;
  while (n < 1000 && platform::FileExists(BadName(pktPath_, n))) ++n;
  Log().Level(200) << "   Damaged PKT '" << pktPath_ << "' (" << what << "): would set aside as '"
                   << BadName(pktPath_, n) << "'" << '\n';
}

void PktBase::LogKeep() const {
  Log().Level(105) << "...MaxMsgNum <> 0" << '\n';
  std::string line;
  // One digit for each known message: three messages with the second deleted give " 1 0 1".
  for (const Slot& s : slots_) line += s.keep ? " 1" : " 0";
  Log().Level(105) << line << '\n';
}

int PktBase::ClosePkt() {
  Log().Level(105) << "_Close PKT '" << pktPath_ << "'" << '\n'
                   << "MaxMsgNum: " << static_cast<unsigned long>(slots_.size()) << '\n';
  if (!pktFile_.IsOpen()) {
    ClosePacketFile();
    return 1;
  }
  // A damaged packet of a directory is set aside once what was decided for
  // its readable messages is applied; a packet named alone stays in place,
  // so that its base can still be opened.
  const std::string damage = dirPattern_.empty() ? std::string() : damage_;
  // Each way out of ApplyDeletions clears damage_, which is why it was copied above. If the
  // deletions fail, the packet is not set aside either.
  const int result = ApplyDeletions();
  if (result && !damage.empty() && platform::FileExists(pktPath_)) {
    if (Run().dryRun)
      SayWouldSetAside(damage);  // the read-only modes leave it where it is
    else
      SetAside(damage);
  }
  return result;
}

// Three outcomes: the file is removed, left alone or rewritten. In each the packet ends up closed
// with its slots forgotten.
int PktBase::ApplyDeletions() {
  Log().Level(105) << "...Handle is not NULL" << '\n';
  // No message is known, so there is nothing to delete; a packet holding only its header and
  // terminator stays in place.
  if (slots_.empty()) {
    ClosePacketFile();
    return 1;
  }
  if (DetailLog()) LogKeep();
  bool anyKept = false, anyDeleted = false;
  for (const Slot& s : slots_) (s.keep ? anyKept : anyDeleted) = true;
  // Only a packet walked to its terminator is known to hold nothing else.
  if (!anyKept && reachedEnd_) {
    ClosePacketFile();
    if (!platform::RemoveFile(pktPath_)) {
      Log().Level(100) << "   Unable to delete PKT '" << pktPath_ << "'. Errno: " << ErrnoText(errno) << '\n';
      return 0;
    }
    return 1;
  }
  Log().Level(105) << "...In PKT Exists not deleted messages" << '\n';
  if (!anyDeleted) {
    ClosePacketFile();
    return 1;
  }
  Log().Level(105) << "...In PKT Exists _deleted_ messages" << '\n';
  // Compact reads through pktFile_ and slots_, so the packet may be closed only afterwards.
  bool ok = Compact();
  ClosePacketFile();
  return ok ? 1 : 0;
}

bool PktBase::CopyPackedMsg(platform::File* target, uint64_t& pos) {
  if (DetailLog()) Log().Level(105) << "...Current file position " << static_cast<unsigned long long>(pos) << '\n';
  std::string raw;
  PktMsg m;
  PktField field;
  // A message to be dropped is read and checked as well, so one that no longer parses fails the
  // compaction instead of being cut at a guessed end.
  At r = ReadMessageAt(pos, raw, m, field);
  if (r != At::Message) {
    if (r == At::Bad || r == At::End) {
      Log().Level(100) << "   Error: Missing 0200 in begin of message." << '\n';
    } else if (field == PktField::Text) {
      Log().Level(100) << "   Error reading body of message." << '\n';
    } else {
      Log().Level(100) << "   Error: Unable to read packed message header." << '\n';
    }
    return false;
  }
  Log().Level(105) << "...Message signature: " << unsigned{m.header.type} << '\n';
  // raw may hold bytes of the following message; only the first m.end belong to this one.
  if (target != nullptr && !target->Write(raw.data(), m.end)) {
    Log().Level(100) << "   Error writing copy of message." << '\n';
    return false;
  }
  pos += m.end;
  return true;
}

bool PktBase::CopyRest(platform::File& target, uint64_t from) {
  std::string block(kTailBlock, '\0');
  if (!pktFile_.Seek(from)) {
    Log().Level(100) << "   Error reading tail of PKT." << '\n';
    return false;
  }
  // Reads on from the position set by Seek until the end of the file, unlike the positioned reads
  // used elsewhere.
  for (;;) {
    ssize_t got = pktFile_.Read(block.data(), block.size());
    if (got < 0) {
      Log().Level(100) << "   Error reading tail of PKT." << '\n';
      return false;
    }
    if (got == 0) return true;
    if (!target.Write(block.data(), static_cast<size_t>(got))) {
      Log().Level(100) << "   Error writing tail of PKT." << '\n';
      return false;
    }
  }
}

bool PktBase::Compact() {
  // The copy reads the packet from its start (positioned reads).
  Log().Level(105) << "...Seek to begin - completed" << '\n';
  // A name of our own beside the packet: two runs on one directory never
  // share it, and no walk over *.pkt picks it up.
  std::string dir(platform::DirPart(pktPath_));
  std::string tmpPath;
  // Made in the packet's own directory, so the final rename stays within one file system and can
  // replace the packet in one step.
  platform::File tmp = platform::CreateTempFile(dir, ".tpkt-", tmpPath);
  Log().Level(105) << "...Temporary file: '" << tmpPath << "'" << '\n';
  // Held while it is written: one that nobody holds was left by a killed run.
  if (tmp.IsOpen()) platform::TryHoldFile(tmp.fd());
  if (!tmp.IsOpen()) {
    Log().Level(100) << "   Unable to create temporary file in '" << dir << "'" << Because(errno) << '\n';
    return false;
  }
  Log().Level(105) << "...Temporary file created." << '\n';
  // For failures before the rename: the temporary file is dropped, and the packet, which was only
  // read, is unchanged.
  auto fail = [&]() {
    tmp.Close();
    platform::RemoveFile(tmpPath);
    return false;
  };
  uint8_t header[kPktHeaderSize];
  if (!pktFile_.PRead(header, sizeof header, 0)) {
    Log().Level(100) << "   Error reading PKT header." << '\n';
    return fail();
  }
  if (!tmp.Write(header, sizeof header)) {
    Log().Level(100) << "   Error writing PKT header." << '\n';
    return fail();
  }
  Log().Level(105) << "...Copying header of PKT completed." << '\n';
  // Each slot starts where the one before ends, so nothing between messages is lost. With messages
  // at 58-300, 300-450 and 450-900 and the second deleted, the copy gets the header, 58-300,
  // 450-900 and then everything from 900 on. ApplyDeletions returns early on empty slots_, so a
  // last slot exists.
  for (const Slot& s : slots_) {
    uint64_t pos = s.start;
    if (!CopyPackedMsg(s.keep ? &tmp : nullptr, pos)) return fail();
  }
  Log().Level(105) << "...Copying Messages completed." << '\n';
  // What follows the last message known: unread messages, a damaged rest,
  // the terminator and any tail, byte for byte.
  if (!CopyRest(tmp, slots_.back().end)) return fail();
  Log().Level(105) << "...Copying Tail completed." << '\n';
  // The data is flushed to disk before the rename; otherwise a crash could leave the packet's name
  // on an incomplete file. The close is checked too, since a write error may show up only there.
  if (!tmp.Sync() || !tmp.Close()) {
    Log().Level(100) << "   Error writing tail of PKT." << '\n';
    return fail();
  }
  // The temporary file has a mode of its own, so the permission bits of the old packet are carried
  // over; 07777 strips the file type bits.
  platform::FileInfo old = platform::Stat(pktPath_);
  if (old.exists) platform::SetMode(tmpPath, old.mode & 07777);
  Log().Level(105) << "...Handles closed." << '\n';
  if (!platform::RenameReplace(tmpPath, pktPath_)) {
    Log().Level(100) << "   Unable to rename temporary file to PKT '" << pktPath_ << "'" << Because(errno) << '\n';
    // tmp is already closed at this point, so removing the file is all that is left to undo.
    platform::RemoveFile(tmpPath);
    return false;
  }
  return true;
}

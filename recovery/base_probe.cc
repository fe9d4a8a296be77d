#include "recovery/base_probe.h"

#include <algorithm>
#include <set>

#include "bases/msg_base.h"
#include "core/platform.h"
#include "message/cmsg.h"
#include "recovery/fingerprint.h"

namespace recovery {

namespace {

// The fingerprint of the current message; false when it cannot be read.
bool CurrentPrint(MsgBase& base, bool raw, uint64_t& fp) {
  if (raw) {
    std::unique_ptr<RawMsg> bytes = base.ReadRawMsg();
    if (!bytes) return false;
    fp = RawFingerprint(bytes->bytes);
    return true;
  }
  cMSG msg;
  if (base.ReadMsg(msg) != 1) return false;
  fp = Fingerprint(msg);
  return true;
}

}  // namespace

std::unique_ptr<MsgBase> OpenNamedBase(const std::string& name, int mode) {
  std::unique_ptr<MsgBase> base = MakeBase(name);
  if (!base || !base->Set(name, mode) || base->Open() != 1) return nullptr;
  return base;
}

bool WritesWhole(const std::string& baseName) {
  return !baseName.empty() && (baseName[0] == '$' || baseName[0] == '@');
}

uint64_t HighMark(MsgBase& base) { return base.HighMark(); }

size_t HoldsInOrder(MsgBase& base, uint64_t mark, const std::vector<uint64_t>& fps, bool raw) {
  // Written in order, the messages follow one another behind the mark:
  // another program's message in between is passed over, and so is its
  // copy of a later one of them, which must not count that one and those
  // before it as written.
  size_t found = 0;
  if (fps.empty()) return 0;
  if (base.Rewind()) {
    do {
      uint64_t fp = 0;
      if (!CurrentPrint(base, raw, fp) || base.MsgMark() <= mark) continue;
      if (fps[found] == fp) ++found;
    } while (found < fps.size() && base.Next());
  }
  base.Rewind();  // lets go of the last message read
  return found;
}

std::multiset<uint64_t> PrintsBehind(MsgBase& base, uint64_t mark, bool raw) {
  std::multiset<uint64_t> out;
  if (base.Rewind()) {
    do {
      uint64_t fp = 0;
      if (CurrentPrint(base, raw, fp) && base.MsgMark() > mark) out.insert(fp);
    } while (base.Next());
  }
  base.Rewind();
  return out;
}

size_t LeadingFilesIn(const std::string& dir, const std::vector<std::string>& ids) {
  std::vector<platform::DirEntry> entries;
  std::set<std::string> there;
  if (platform::ListDir(dir, "*.MSG", entries))
    for (const platform::DirEntry& e : entries) there.insert(platform::FileIdentityAt(platform::JoinPath(dir, e.name)));
  size_t n = 0;
  while (n < ids.size() && there.count(ids[n]) != 0) ++n;
  return n;
}

Removal RemoveMessage(const std::string& baseName, const std::string& key, uint64_t fp, bool raw) {
  std::unique_ptr<MsgBase> base = OpenNamedBase(baseName, kBaseScan);
  if (!base) return Removal::Failed;
  // By its key first, then by its content alone.
  bool at = false;
  for (int pass = 0; pass < 2 && !at; ++pass) {
    if (!base->Rewind()) break;
    do {
      if (pass == 0 && base->MsgName() != key && base->MsgKey() != key && !WritesWhole(baseName)) continue;
      uint64_t got = 0;
      if (!CurrentPrint(*base, raw, got)) continue;
      if (pass == 0 && base->MsgKey() != key && base->MsgName() != key) continue;
      if (got == fp) {
        at = true;
        break;
      }
    } while (base->Next());
  }
  Removal r = Removal::Gone;
  if (at) r = base->DeleteMsg() == 1 ? Removal::Removed : Removal::Failed;
  base->Close();
  base->Reset();
  return r;
}

}  // namespace recovery

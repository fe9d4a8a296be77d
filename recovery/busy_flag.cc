#include "recovery/busy_flag.h"

#include <cerrno>

#include "core/busy_registry.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/signals.h"
#include "core/sys_error.h"

std::string FlagName(const std::string& base, const char* ext) {
  std::string name = platform::NormalizePath(base);
  size_t slash = name.rfind('/');
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < name.size(); ++i)
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] + 32);
  return name + ext;
}

// The same flag with its file part in upper case ("00DE000C.BSY").
std::string UpperFlagName(const std::string& flag) {
  std::string name = flag;
  size_t slash = name.rfind('/');
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < name.size(); ++i)
    if (name[i] >= 'a' && name[i] <= 'z') name[i] = static_cast<char>(name[i] - 32);
  return name;
}

TakeResult BusyFlag::Take(const std::string& base, FlagUse use) {
  return TakeWith(base, platform::ProcessToken(), false, use);
}

// Settling may cut a packet back: a call in progress keeps it off the node.
TakeResult BusyFlag::TakeFor(const std::string& base, const std::string& token, FlagUse use) {
  return TakeWith(base, token.empty() ? platform::ProcessToken() : token, true, use);
}

TakeResult BusyFlag::TakeWith(const std::string& base, const std::string& token, bool keep, FlagUse use) {
  std::string bsy = FlagName(base, ".bsy");
  if (held()) {
    if (path_ == bsy) return TakeResult::Taken;
    Release();
  }
  std::string bvk = FlagName(base, ".bvk");
  std::string dir(platform::DirPart(bvk));
  if (!dir.empty()) platform::MakeDirs(dir);
  // Our flags are registered while they exist, so that a crash or a
  // signal never leaves the node blocked.
  RegisterBusyFlag(bvk);
  platform::File tmp = platform::Open(bvk, platform::OpenMode::CreateTruncate);
  // The flag names this process (or the dead copy it settles for), as
  // binkd's flags name theirs; a full disk leaves it empty (it holds the
  // node all the same).
  bool made = tmp.IsOpen();
  if (made) tmp.Write(token + "\n");
  made = made && tmp.Close();
  if (!made) {
    const int err = errno;
    Log().Level(100) << "Unable to create busy flag '" << bvk << "'" << Because(err) << '\n';
    Drop(bvk);
    errno = err;
    return TakeResult::Failed;
  }
  // The flag becomes ours and registered as one step for a stop.
  TerminationSignalsHeld held;
  if (!platform::RenameNoReplace(bvk, bsy)) {
    // The node is busy when its flag exists, or when another writer took
    // the node with the same temporary flag (ours is gone then). Any other
    // failure (a full or failing disk) is an error, not a reason to skip the
    // node quietly.
    const int err = errno;
    if (err != EEXIST && err != ENOENT)
      Log().Level(100) << "Unable to rename busy flag '" << bvk << "' to '" << bsy << "'" << Because(err) << '\n';
    Drop(bvk);
    errno = err;
    return err == EEXIST || err == ENOENT ? TakeResult::Busy : TakeResult::Failed;
  }
  // Registered only once it is ours: a signal must never delete the flag
  // of another program.
  RegisterBusyFlag(bsy, keep);
  UnregisterBusyFlag(bvk);
  path_ = bsy;
  token_ = token;
  // A program of the DOS tradition makes its flag in upper case beside
  // ours. Looked at once the node is ours, so that of two takers at least
  // one sees the other.
  const std::string csy = FlagName(base, ".csy");
  if (platform::FileExists(UpperFlagName(bsy)) ||
      (use == FlagUse::TakeAway && (platform::FileExists(csy) || platform::FileExists(UpperFlagName(csy))))) {
    Release();
    return TakeResult::Busy;
  }
  return TakeResult::Taken;
}

bool BusyFlag::TakeOver(const std::string& base, const std::string& token, bool keep) {
  if (token.empty() || held()) return false;
  const std::string bsy = FlagName(base, ".bsy");
  std::string text;
  if (!platform::ReadFile(bsy, text) || text != token + "\n") return false;
  RegisterBusyFlag(bsy, keep);
  path_ = bsy;
  token_ = token;
  return true;
}

bool BusyFlag::HoldFor(const std::string& token, bool keep) {
  if (!held() || token.empty()) return false;
  // Only the holder of the flag writes this name, so no other taker meets it.
  const std::string next = path_.substr(0, path_.size() - 4) + ".bvr";
  RegisterBusyFlag(next);
  platform::File f = platform::Open(next, platform::OpenMode::CreateTruncate);
  bool made = f.IsOpen() && f.Write(token + "\n");
  made = made && f.Close();
  if (made) {
    TerminationSignalsHeld held;
    if (platform::RenameReplace(next, path_)) {
      KeepBusyFlag(path_, keep);
      UnregisterBusyFlag(next);
      token_ = token;
      return true;
    }
  }
  const int err = errno;
  Log().Level(100) << "Unable to write busy flag '" << next << "'" << Because(err) << '\n';
  Drop(next);
  errno = err;
  return false;
}

void BusyFlag::Leave() {
  if (!held()) return;
  UnregisterBusyFlag(path_);
  path_.clear();
}

// Forgotten before it is deleted: once deleted, the name may be another
// program's flag.
void BusyFlag::Drop(const std::string& path) {
  TerminationSignalsHeld held;  // a stop between the two would leave the flag
  UnregisterBusyFlag(path);
  platform::RemoveFile(path);
}

void BusyFlag::Release() {
  if (!held()) return;
  Drop(path_);
  path_.clear();
}

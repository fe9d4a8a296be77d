/*
 * Creates, renames and cleans up temporary files, with a whole-file lock telling a file in use
 * from one that a killed run left.
 */
#include "recovery/publish.h"

#include <vector>

namespace recovery {

bool Publication::Create(const std::string& dir, std::string_view prefix) {
  Discard();
  file_ = platform::CreateTempFile(dir, prefix, temp_);
  if (!file_.IsOpen()) return false;
  if (!file_.TryLockWhole()) {
    Discard();
    return false;
  }
  return true;
}

bool Publication::Publish(const std::string& target, bool replace) {
  if (!file_.IsOpen()) return false;
  const bool ok = replace ? platform::RenameReplace(temp_, target) : platform::RenameNoReplace(temp_, target);
  // The temporary file and its lock stay, so the caller can try another target or discard it.
  if (!ok) return false;
  file_.Close();
  temp_.clear();
  return true;
}

void Publication::Discard() {
  if (temp_.empty()) return;
  // Removed while still locked, so that RemoveLeftTemps in another run does not take it for
  // garbage meanwhile.
  platform::RemoveFile(temp_);
  file_.Close();
  temp_.clear();
}

void RemoveLeftTemps(const std::string& dir, std::string_view prefix) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDir(dir, std::string(prefix) + "*.tmp", entries)) return;
  for (const platform::DirEntry& e : entries) {
    if (e.info.isDir) continue;
    const std::string path = platform::JoinPath(dir, e.name);
    platform::File f = platform::OpenOwn(path, false);
    // Held: a live run is writing it.
    if (f.IsOpen() && f.TryLockWhole()) platform::RemoveFile(path);
  }
}

}  // namespace recovery

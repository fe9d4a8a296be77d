/*
 * Claims a base path by creating an empty .bvk file and renaming it to .bsy, which fails if
 * another holder's .bsy exists; path_ remembers the flag until Release.
 */
#include "outbound/busy_flag.h"

#include "core/platform.h"

std::string FlagName(const std::string& base, const char* ext) {
  std::string name = platform::NormalizePath(base);
  size_t slash = name.rfind('/');
  // Only the file part is lowered: Out/00FF gives Out/00ff.bsy.
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < name.size(); ++i)
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] + 32);
  return name + ext;
}

TakeResult BusyFlag::Take(const std::string& base) {
  std::string bsy = FlagName(base, ".bsy");
  if (held()) {
    if (path_ == bsy) return TakeResult::Taken;
    // The old flag goes first, so a failed Take leaves none held.
    Release();
  }
  std::string bvk = FlagName(base, ".bvk");
  std::string dir(platform::DirPart(bvk));
  if (!dir.empty()) platform::MakeDirs(dir);
  platform::File tmp = platform::Open(bvk, platform::OpenMode::CreateTruncate);
  if (!tmp.IsOpen()) return TakeResult::Failed;
  if (!tmp.Close()) {
    platform::RemoveFile(bvk);
    return TakeResult::Failed;
  }
  if (!platform::RenameNoReplace(bvk, bsy)) {
    platform::RemoveFile(bvk);
    return TakeResult::Busy;
  }
  // Set only after the rename, so Release never deletes another holder's flag.
  path_ = bsy;
  return TakeResult::Taken;
}

void BusyFlag::Release() {
  if (!held()) return;
  platform::RemoveFile(path_);
  path_.clear();
}

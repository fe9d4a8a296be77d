/*
 * Ties a base name's first character to a class, to the paths behind the name and to a check of
 * those paths. MakeBase, BaseFiles and BaseProblem each test that character themselves, so a new
 * kind has to be considered in all three. The rest sorts read errors and gives bases a default
 * HighMark.
 */
#include "bases/msg_base.h"

#include <algorithm>
#include <cerrno>

#include "bases/msg_dir_base.h"
#include "bases/pkt_base.h"
#include "bases/squish_base.h"
#include "core/platform.h"
#include "core/sys_error.h"

// EACCES stands for a lock here, so a base that lacks permission to read a file has to report
// EAGAIN, as MsgDirBase::ReadMsg does.
ReadFailure ClassifyReadFailure(int err) {
  switch (err) {
    case EACCES: return ReadFailure::Locked;
    case EMFILE:
    case ENFILE:
    case EIO:
    case EAGAIN:  // still being written, or may not be read: tried again next run
    case ENOMEM: return ReadFailure::Transient;
    case ENOENT: return ReadFailure::Vanished;
    default: return ReadFailure::Bad;
  }
}

std::unique_ptr<MsgBase> MakeBase(std::string_view name) {
  if (!name.empty() && (name[0] == '$' || name[0] == '@')) return std::make_unique<SquishBase>(name[0]);
  if (!name.empty() && name[0] == '#') return std::make_unique<PktBase>();  // '#' and '##'
  return std::make_unique<MsgDirBase>();
}

uint64_t MsgBase::HighMark() {
  uint64_t high = 0;
  if (Rewind()) {
    do high = std::max(high, MsgMark());
    while (Next());
  }
  Rewind();
  return high;
}

std::vector<std::string> BaseFiles(const std::string& name) {
  if (name.empty()) return {};
  if (name[0] == '$') return {name.substr(1) + ".sqd", name.substr(1) + ".sqi"};
  if (name[0] == '@') return {name.substr(1) + ".jhr", name.substr(1) + ".jdt", name.substr(1) + ".jdx"};
  if (name[0] == '#') {
    std::string p = name.substr(name.size() > 1 && name[1] == '#' ? 2 : 1);
    p = p.substr(0, p.find('!'));
    const size_t slash = p.rfind('/');
    // A directory pattern ("#in/*.pkt") stands for its directory.
    if (p.find_first_of("*?", slash == std::string::npos ? 0 : slash) != std::string::npos)
      p = slash == std::string::npos ? "." : p.substr(0, slash);
    return {p};
  }
  return {name};
}

std::string BaseProblem(const std::string& name) {
  const bool files = !name.empty() && (name[0] == '$' || name[0] == '@');
  for (const std::string& path : BaseFiles(name)) {
    const std::string p = platform::StripTrailingSlash(path);
    // Cleared so that an error left by an earlier call is not reported as this path's.
    errno = 0;
    const platform::FileInfo info = platform::Stat(p);
    if (!info.exists) return SystemWords(errno != 0 ? errno : ENOENT);
    // A '#' name may be one packet or a directory, so neither type check applies to it.
    if (!files && name[0] != '#' && !info.isDir) return SystemWords(ENOTDIR);
    if (files && info.isDir) return SystemWords(EISDIR);
    if (!platform::IsReadable(p)) return SystemWords(EACCES);
  }
  return "";
}

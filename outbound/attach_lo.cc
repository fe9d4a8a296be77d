#include "outbound/attach_lo.h"

#include "core/platform.h"
#include "message/cmsg.h"
#include "outbound/attached_files.h"
#include "outbound/lo_list.h"

std::string AttachLoPath(std::string_view name) {
  std::string path = ResolveAttach(name);
  if (path.empty()) return path;
  return platform::ResolvePath(platform::MakeAbsolute(platform::NormalizePath(path)));
}

int AttachesToLo(const cMSG& msg, LoList& lo) {
  const char* prefix = msg.flags.Has(MsgFlag::KillFileSent) ? "^" : msg.flags.Has(MsgFlag::TruncFileSent) ? "#" : "";
  int names = 0;
  ForEachAttach(msg, [&](std::string_view name) {
    ++names;
    std::string path = AttachLoPath(name);
    if (!path.empty()) lo.AddLo(prefix + path);
    return true;
  });
  return names;
}

int AttachesFromLo(const cMSG& msg, LoList& lo) {
  int names = 0;
  ForEachAttach(msg, [&](std::string_view name) {
    ++names;
    std::string path = AttachLoPath(name);
    if (!path.empty()) lo.RemoveLo(path);
    return true;
  });
  return names;
}

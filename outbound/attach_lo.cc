#include "outbound/attach_lo.h"

#include "core/platform.h"
#include "message/cmsg.h"
#include "outbound/attached_files.h"
#include "recovery/lo_list.h"

namespace {

// The list entry of a name: where the file is, as an absolute path with the
// case it has on disk; empty when it is not to be listed.
std::string LoEntry(std::string_view name, bool redirect) {
  const AttachFile f = LocateAttach(name, redirect);
  if (f.state == AttachState::Refused) return std::string();
  return platform::ResolvePath(platform::MakeAbsolute(platform::NormalizePath(f.path)));
}

}  // namespace

std::string AttachLoPath(std::string_view name) { return LoEntry(name, false); }

int AttachesToLo(const cMSG& msg, LoList& lo) {
  const char* prefix = msg.flags.Has(MsgFlag::KillFileSent) ? "^" : msg.flags.Has(MsgFlag::TruncFileSent) ? "#" : "";
  int names = 0;
  ForEachAttach(msg, [&](std::string_view name) {
    ++names;
    // A path outside FileInbound: and every AttachPath: is not sent: no file
    // of that name came with the message.
    std::string path = LoEntry(name, false);
    if (!path.empty()) lo.AddLo(prefix + path);
    return true;
  });
  return names;
}

int AttachesFromLo(const cMSG& msg, LoList& lo) {
  int names = 0;
  ForEachAttach(msg, [&](std::string_view name) {
    ++names;
    // Lists written before outside paths were left out named them under
    // FileInbound:; taking such a line out is harmless.
    std::string path = LoEntry(name, true);
    if (!path.empty()) lo.RemoveLo(path);
    return true;
  });
  return names;
}

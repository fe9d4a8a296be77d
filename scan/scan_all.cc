#include "scan/scan_all.h"

#include <cerrno>

#include "core/log_stream.h"
#include "core/platform.h"
#include "core/progress_line.h"
#include "core/run_failures.h"
#include "core/run_figures.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "outbound/move_record.h"
#include "outbound/node_hold.h"
#include "outbound/unpack.h"
#include "recovery/recovery.h"
#include "rules/do_list.h"
#include "rules/dry_run.h"
#include "rules/mask_search.h"
#include "rules/route.h"
#include "scan/bad_messages.h"
#include "scan/scan_dir.h"

namespace {

// Check points of the scan, for the crash report.
enum : uint32_t {
  kCheckScanOpen = 5101,
  kCheckScanRewind = 5102,
  kCheckScanRead = 5103,
  kCheckScanMessage = 5104,
  kCheckScanNext = 5105,
  kCheckScanRenumber = 5106,
  kCheckDoWithRoute = 5107,
};

constexpr const char* kNoMasks = "No masks in scandir.";

// The actions run while the current base is scanned (those of the route
// ScanDirs included), for the summary line at its end. Set to 0 at the start
// of every walk.
size_t gActionsTaken = 0;

// A flag file name as written, without its leading '#' or '!', resolved
// against its directory without regard to case.
std::string FlagPath(const std::string& flagFile, bool prefixed) {
  return platform::ResolvePath(prefixed ? flagFile.substr(1) : flagFile);
}

// One message that ReadMsg could not read, by the reason it left in errno.
void HandleUnreadable(MsgBase& base, int err) {
  switch (ClassifyReadFailure(err)) {
    case ReadFailure::Locked:
      Log().Level(100) << "Message " << base.MsgName() << " Locked by another process." << '\n';
      break;
    case ReadFailure::Transient:  // ReadMsg has said why; the next run tries again
      if (err != EAGAIN) MarkFailure("message " + base.MsgName() + " could not be read");  // EAGAIN: being written
      break;
    case ReadFailure::Vanished:  // removed by another program since the rescan
      break;
    case ReadFailure::Bad:
      if (Run().dryRun)
        DescribeBadMessage(base);
      else
        HandleBadMessage(base);
      break;
  }
  errno = 0;
}

}  // namespace

int ScanAll() {
  int result = 1;
  ScanDirList& l = ScanDirs();
  const size_t n = l.list.size();
  // The log lines of a scan are written a few at a time; each ScanDir's
  // are out when it ends.
  const bool batching = Log().SetBatching(true);
  for (size_t i = 0; i < n; ++i) {
    result = l.list[i]->Scan();
    Log().FlushLines();  // before the packets are handed over
    ReleaseHeldNodes();  // the nodes this ScanDir routed to, on every path of Scan
    ForgetMoves();
    recovery::Steps().Commit();  // the ScanDir's steps, as Durability says
    Log().FlushLines();
    if (result == 0) break;
  }
  Log().SetBatching(batching);
  return result;
}

int ScanDir::FlagAllows() const {
  if (flagFile.empty()) return 1;
  if (flagFile[0] == '!') return platform::FileExists(FlagPath(flagFile, true)) ? 0 : 1;
  bool hash = flagFile[0] == '#';
  return platform::FileExists(FlagPath(flagFile, hash)) ? 1 : 0;
}

void ScanDir::DeleteHashFlag() const {
  if (!flagFile.empty() && flagFile[0] == '#') platform::RemoveFile(FlagPath(flagFile, true));
}

int ScanDir::Scan() {
  if (base == nullptr) return 1;  // @BeforeRoute, @AfterRoute
  BaseTally tally(base->BaseName());
  CheckPoint = kCheckScanOpen;
  if (base->Open() != 1) {
    if (Run().dryRun && Cfg().createMissingBase) return 1;  // a run would have made it, empty
    const std::string why = BaseProblem(base->BaseName());
    MarkFailure("message base " + base->BaseName() + " could not be opened" + (why.empty() ? "" : ": " + why));
    return 0;
  }
  Log().Level(105) << '\n';
  Log().Level(102) << "Scanning message base " << base->BaseName() << '\n';
  Log().Level(105) << std::string(38, '-') << '\n';
  if (!FlagAllows()) {
    Log().Level(102) << "Wrong flag for this base." << '\n';
    base->Close();
    return 1;
  }
  if (!IsTime()) {
    Log().Level(102) << "It's not time yet for this base." << '\n';
    base->Close();
    return 1;
  }
  if (unpack && Run().dryRun) Log().Level(200) << "would unpack the outbound into " << base->BaseName() << '\n';
  if (unpack && !Run().dryRun) {
    Log().Level(102) << "Unpack outbound to " << base->BaseName() << '\n';
    UnpackOutbound(*base);
  }
  CheckPoint = kCheckScanRewind;
  if (!base->Rewind()) {
    Log().Level(105) << "Base is empty." << '\n';
    base->Close();
    return 1;
  }

  const char* closing = kNoMasks;
  if (!doLists.empty()) {
    closing = "No more messages.";
    cMSG msg;  // one record for the whole scan
    const size_t groups = doLists.size();
    size_t scanned = 0;
    gActionsTaken = 0;
    ProgressLine progress(base->BaseName());
    do {
      progress.Tick(++scanned);
      Log().Level(105) << '\n' << "Current message: " << base->MsgName() << '\n';
      CheckPoint = kCheckScanRead;
      errno = 0;
      if (base->ReadMsg(msg)) {
        if (DetailLog()) msg.Dump();
        CheckPoint = kCheckScanMessage;
        if (!DoMessage(groups, *base, msg)) {
          tally.Count(scanned, gActionsTaken);
          base->Close();
          return 0;
        }
      } else {
        HandleUnreadable(*base, errno);
      }
      CheckPoint = kCheckScanNext;
    } while (base->Next());
    progress.Done();
    tally.Count(scanned, gActionsTaken);
    Log().Level(102) << "Messages scanned in " << base->BaseName() << ": " << scanned
                     << ", actions taken: " << gActionsTaken << "." << '\n';
  }
  Log().Level(105) << closing << '\n';

  if (Run().dryRun) {
    base->Close();
    return 1;
  }
  DeleteHashFlag();
  if (renumber) {
    CheckPoint = kCheckScanRenumber;
    Log().Level(102) << "Renumber message base " << base->BaseName() << '\n';
    if (!base->Renumber()) {
      base->Close();
      return 0;
    }
  }
  base->Close();
  return 1;
}

int ScanDir::DoMessage(size_t groups, MsgBase& b, cMSG& msg) {
  if (Run().dryRun) return DryRunMessage(*this, groups, b, msg);
  // A route ScanDir may be given a message its route has already killed:
  // only a message that leaves the base here ends the groups early.
  const bool goneBefore = msg.goneFromBase;
  MessageSearch search(*this, msg);  // the plain searches of all groups, once
  for (size_t i = 0; i < groups && i < doLists.size(); ++i) {
    DoList& group = *doLists[i];
    const Mask* matched = group.FindMatch(msg, search);
    if (matched == nullptr) continue;
    const int done = group.RunActions(b, msg);
    if (!done) {
      MarkFailure("an action failed on message " + b.MsgName());
      return 0;
    }
    search.Forget();  // the actions may have changed the message
    gActionsTaken += group.actions.size();
    if (done == kRouteNotPacked) return 1;  // it waits where it is
    if (!MaskPassOn(*matched)) return 1;
    // Deleted or moved away: a later group could only fail on it.
    if (msg.goneFromBase && !goneBefore) {
      Log().Level(105) << "Message " << b.MsgName() << " has left its base; the later groups are not tried." << '\n';
      return 1;
    }
  }
  return 1;
}

int ScanDir::DoWithRoute(MsgBase& b, cMSG& msg) {
  if (base != nullptr) {
    Log().Level(100) << "Internal error. ScanDir::DoWithRoute _Base != NULL" << '\n';
    return 0;
  }
  CheckPoint = kCheckDoWithRoute;
  Log().Level(105) << '\n' << "----- ScanDir::DoWithRoute -----" << '\n';
  if (!FlagAllows()) {
    Log().Level(102) << "Wrong flag for this base." << '\n';
    return 1;
  }
  base = &b;  // borrowed for this message; never opened or closed here
  if (!doLists.empty()) {
    Log().Level(105) << '\n';
    if (DetailLog()) msg.Dump();
    if (!DoMessage(doLists.size(), b, msg)) {
      base = nullptr;
      return 0;
    }
  } else {
    Log().Level(105) << kNoMasks << '\n';
  }
  base = nullptr;
  DeleteHashFlag();
  return 1;
}

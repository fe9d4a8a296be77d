#include "rules/route.h"

#include "address/ftn_addr.h"
#include "bases/msg_base.h"
#include "core/log_stream.h"
#include "core/run_failures.h"
#include "core/run_figures.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "message/via.h"
#include "outbound/outbound_settings.h"
#include "outbound/pkt.h"
#include "outbound/traffic_log.h"
#include "recovery/fingerprint.h"
#include "recovery/recovery.h"
#include "rules/action.h"
#include "scan/scan_dir.h"

// For a message to 2:5020/2.5, "%" in the zone alone gives 2:5020/2, and "%" in the point as well
// gives 2:5020/2.5.
FTNAddr TargetOf(const Action& action, const cMSG& msg) {
  if (!(action.addr.zone & FTNAddr::RecipientAddr)) return action.addr;
  FTNAddr t = msg.to;
  if (!(action.addr.point & FTNAddr::RecipientAddr)) t.point = 0;
  return t;
}

namespace {

// Runs a Before/AfterRoute ScanDir on the message with the target in its
// routedVia field; its result does not count.
void RunRouteScanDir(ScanDir* sd, const char* line, MsgBase& base, cMSG& msg, const FTNAddr& t) {
  if (!sd) return;
  Log().Level(102) << line << '\n';
  msg.SetRoutedVia(FormatAddr(t));
  sd->DoWithRoute(base, msg);
  // Cleared again so that a later reader of the field does not take this target for its own.
  msg.SetRoutedVia("");
}

// The node's own files kept the route from writing: the message waits, the
// node is set aside for the rest of the run (outbound/pkt.h), and the run
// counts it as a failure.
int SetAside(const NodeTrouble& why, const FTNAddr& t, const std::string& name) {
  const std::string reason = why.err != 0 ? Because(why.err) : ": the file is damaged";
  Log().Level(100) << t << " set aside for this run: '" << why.path << "'" << reason << '\n';
  MarkFailure("message " + name + " could not be routed to " + FormatAddr(t) + ": '" + why.path + "'" + reason);
  return kRouteNotPacked;
}

// What the packer's result means for the action: kRouteNotPacked, 0 fail,
// -1 the message was packed.
int ReportRouteResult(OpenResult r, const PKT& pkt, const FTNAddr& t, const std::string& name) {
  switch (r) {
    case OpenResult::Busy: Log().Level(101) << t << " is Busy now." << '\n'; return kRouteNotPacked;
    case OpenResult::NullPacket:
      Log().Level(101) << "?UT file for address " << t << " is null size. Message " << name << " skipped." << '\n';
      return kRouteNotPacked;
    case OpenResult::SetAside:
      Log().Level(101) << t << " is set aside for this run. Message " << name << " skipped." << '\n';
      return kRouteNotPacked;
    case OpenResult::Failed:
      if (pkt.trouble().node) return SetAside(pkt.trouble(), t, name);
      Log().Level(100) << "Error routing message " << name << " to " << t << '\n';
      return 0;
    case OpenResult::LoFailed:
      if (pkt.trouble().node) return SetAside(pkt.trouble(), t, name);
      Log().Level(100) << "Error routing files attached to message " << name << " to " << t << '\n';
      return 0;
    case OpenResult::TooShort:
      // The packet (?UT) is what is cut or damaged; the file list is not read.
      Log().Level(100) << "?UT file for address " << t << " is invalid. Message " << name << " skipped." << '\n';
      return SetAside(pkt.trouble(), t, name);
    case OpenResult::Appended:
    case OpenResult::Created: break;
  }
  return -1;
}

// Whether KillRoutedMessage deletes the routed message from its base.
bool KillsRouted(const cMSG& msg) {
  switch (OutboundCfg().killRouted) {
    case KillMode::Never: return false;
    case KillMode::Flag: return msg.flags.Has(MsgFlag::KillSent);
    case KillMode::Always: return true;
  }
  return false;
}

// The message as the route's step names it. A packet base applies its
// deletions when it is closed; its messages are not released by the step.
bool SourceOf(MsgBase& base, uint64_t fp, const std::string& name, RouteSource& src) {
  src.base = base.BaseName();
  if (src.base.empty() || src.base[0] == '#') return false;
  src.msg = src.base[0] == '$' || src.base[0] == '@' ? base.MsgKey() : name;
  src.fp = fp;
  return true;
}

}  // namespace

int RouteAction(Action& action, MsgBase& base, cMSG& msg) {
  // The message as its base holds it, before the route and the @BeforeRoute
  // ScanDir change it: the step finds it there by this.
  const uint64_t fp = recovery::Fingerprint(msg);
  RebuildKludges(msg);
  FTNAddr t = TargetOf(action, msg);
  Log().Level(102) << "Route message from " << msg.from << " to " << msg.to << " via " << t << '\n';
  if (!OutboundCfg().HasOutbound()) {
    Log().Level(100) << "Outbound directory not specified." << '\n';
    Log().Level(100) << "Error routing message " << base.MsgName() << " to " << t << '\n';
    return 0;
  }
  RunRouteScanDir(action.beforeRoute, " Execute 'BeforeRoute' ScanDir.", base, msg, t);

  PKT pkt;
  pkt.SetAddress(t);
  AddVia(msg);
  const bool kill = KillsRouted(msg);
  std::string name = base.MsgName();
  RouteSource src;
  const bool recorded = kill && SourceOf(base, fp, name, src);
  OpenResult r = pkt.RouteMsg(msg, action.flavour, recorded ? &src : nullptr);
  pkt.ClosePacket();
  int verdict = ReportRouteResult(r, pkt, t, name);
  if (verdict >= 0) return verdict;
  ++Figures().routed;

  WriteTrafficLog(msg, t);
  const bool deleted = !kill || base.DeleteMsg() == 1;
  if (kill) msg.goneFromBase = deleted;
  // A message that could not be deleted keeps its step open: the next run
  // deletes it rather than routing it again.
  if (deleted) recovery::Steps().Done(pkt.step());
  if (!deleted) {
    Log().Level(100) << "Error deleting message " << name << '\n';
    return 0;
  }
  RunRouteScanDir(action.afterRoute, " Execute 'AfterRoute' ScanDir.", base, msg, t);
  return 1;
}

int PollAction(Action& action, cMSG& msg) {
  FTNAddr t = TargetOf(action, msg);
  Log().Level(102) << "Poll " << t << '\n';
  if (!OutboundCfg().HasOutbound()) {
    Log().Level(100) << "Outbound directory not specified." << '\n';
    Log().Level(100) << "Error generating poll to " << t << '\n';
    return 0;
  }
  PKT pkt;
  pkt.SetAddress(t);
  switch (pkt.Poll(action.flavour)) {
    case OpenResult::Busy: Log().Level(101) << t << " is Busy now." << '\n'; return 1;
    case OpenResult::Failed: Log().Level(100) << "Error generating poll to " << t << '\n'; return 0;
    default: pkt.ClosePacket(); return 1;
  }
}

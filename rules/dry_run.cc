#include "rules/dry_run.h"

#include "bases/msg_base.h"
#include "core/log_stream.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "outbound/flavour.h"
#include "outbound/outbound_settings.h"
#include "rules/action.h"
#include "rules/do_list.h"
#include "rules/explain.h"
#include "rules/mask.h"
#include "rules/route.h"
#include "scan/bad_messages.h"
#include "scan/scan_dir.h"
#include "templates/template.h"

namespace {

bool gExplainNameSeen = false;

void Out(const std::string& line) { Log().Level(200) << line << '\n'; }

std::string Addr(const FTNAddr& a) { return FormatAddr(a); }  // a copy: FormatAddr's text is reused

std::string TemplateOf(const Action& a) {
  return a.tmpl && !a.tmpl->fileName().empty() ? " from template " + a.tmpl->fileName() : "";
}

bool WouldKillRouted(const cMSG& msg) {
  switch (OutboundCfg().killRouted) {
    case KillMode::Never: return false;
    case KillMode::Flag: return msg.flags.Has(MsgFlag::KillSent);
    case KillMode::Always: return true;
  }
  return false;
}

std::string DescribeRoute(const Action& a, const std::string& name, const cMSG& msg) {
  std::string line = "would route " + Addr(msg.from) + " -> " + Addr(msg.to);
  line += " via " + Addr(TargetOf(a, msg)) + " (" + FlavourWord(a.flavour) + ")";
  if (WouldKillRouted(msg)) line += ", then delete " + name;
  return line;
}

std::string DescribeFileAction(const Action& a) {
  switch (a.type) {
    case ActionType::WriteFile: return "would write " + a.file + TemplateOf(a);
    case ActionType::AppendToFile: return "would append to " + a.file + TemplateOf(a);
    case ActionType::Flag: return "would create flag file " + a.file;
    case ActionType::DelFile: return "would delete file " + a.file;
    case ActionType::Call: return "would call: " + a.text + TemplateOf(a) + " (not run)";
    case ActionType::DeleteAttach: return "would delete the attached files";
    case ActionType::ChangePath:
      if (a.file.empty()) return "would strip the paths from the attached file names";
      return "would change the path of the attached files to " + a.file;
    case ActionType::MoveAttach: return "would move the attached files to " + a.file;
    case ActionType::CopyAttach: return "would copy the attached files to " + a.file;
    default: return "";
  }
}

// Whether a message name as the log writes it stands for the message: a
// Squish or JAM name may leave out the ordinal ("$sq/net#3" for
// "$sq/net#3(2)").
bool SameMessage(const std::string& name, const std::string& wanted) {
  if (name == wanted) return true;
  const size_t open = name.rfind('(');
  return !name.empty() && name.back() == ')' && open != std::string::npos && name.compare(0, open, wanted) == 0 &&
         open == wanted.size();
}

// Walks the masks of a group for --explain; the one that fires, or null.
const Mask* ExplainGroup(const DoList& group, size_t number, cMSG& msg) {
  Out("  group " + std::to_string(number) + ":");
  for (const auto& m : group.masks) {
    const std::string where = m->source + " " + m->Text().substr(0, m->Text().find(':') + 1);
    if (m->Compare(msg)) {
      Out("    " + where + " matches");
      return m.get();
    }
    const std::string why = FirstMismatch(*m, msg);
    Out("    " + where + " " + (why.empty() ? "does not match" : why));
  }
  return nullptr;
}

}  // namespace

std::string DescribeAction(const Action& a, MsgBase& base, const cMSG& msg) {
  const std::string name = base.MsgName();
  switch (a.type) {
    case ActionType::Route: return DescribeRoute(a, name, msg);
    case ActionType::Poll: return "would poll " + Addr(TargetOf(a, msg)) + " (" + FlavourWord(a.flavour) + ")";
    case ActionType::Delete: return "would delete " + name;
    case ActionType::Move: return "would move " + name + " to " + a.target->BaseName();
    case ActionType::Copy: return "would copy " + name + " to " + a.target->BaseName();
    case ActionType::Rewrite: return "would rewrite the header of " + name + " as " + a.header->Text();
    case ActionType::NewMsg: return "would write a new message into " + a.target->BaseName() + TemplateOf(a);
    case ActionType::AddNote: return "would add a note to " + name + TemplateOf(a);
    case ActionType::Split: return "would split " + name + " into parts of " + std::to_string(a.lines) + " lines";
    case ActionType::Ignore: return "would ignore " + name;
    case ActionType::Display: return "would display: " + a.text;
    default: return DescribeFileAction(a);
  }
}

int DryRunMessage(ScanDir& sd, size_t groups, MsgBase& base, cMSG& msg) {
  const std::string name = base.MsgName();
  const bool explain = Run().explain;
  if (explain && !Run().explainName.empty()) {
    if (!SameMessage(name, Run().explainName)) return 1;
    gExplainNameSeen = true;
  }
  Out(name + ": from \"" + msg.fromName + "\" " + Addr(msg.from) + " to \"" + msg.toName + "\" " + Addr(msg.to) +
      ", \"" + msg.subject + "\"");
  bool fired = false;
  for (size_t i = 0; i < groups && i < sd.doLists.size(); ++i) {
    const DoList& group = *sd.doLists[i];
    const Mask* matched = explain ? ExplainGroup(group, i + 1, msg) : group.FindMatch(msg);
    if (matched == nullptr) continue;
    fired = true;
    if (!explain) Out("  " + matched->source + " " + matched->Text());
    for (const auto& action : group.actions) Out("    " + DescribeAction(*action, base, msg));
    if (!MaskPassOn(*matched)) return 1;
  }
  if (!fired) Out("  no mask group matches: nothing would be done");
  return 1;
}

void DescribeBadMessage(MsgBase& base) {
  const BadMessagePolicy& p = BadMessages();
  std::string what = "stop the run (BadMessages: EXIT)";
  if (p.mode == BadMode::Delete) what = "delete it";
  if (p.mode == BadMode::Skip) what = "skip it";
  if (p.mode == BadMode::Move) what = "move it" + (p.base ? " to " + p.base->BaseName() : std::string());
  Out(base.MsgName() + ": cannot be read; would " + what);
}

bool ExplainNameMissed() { return Run().explain && !Run().explainName.empty() && !gExplainNameSeen; }

void ResetDryRun() { gExplainNameSeen = false; }

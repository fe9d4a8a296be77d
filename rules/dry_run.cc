#include "rules/dry_run.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "bases/msg_base.h"
#include "core/log_stream.h"
#include "core/platform.h"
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
// --explain NAME that no message answers: the name closest to it so far,
// and how far it is (edits).
std::string gClosestName;
size_t gClosestDistance = 0;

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

// A base name's kind letter ('$' Squish, '@' JAM, '#' packets), 0 for a
// *.MSG directory.
char KindOf(const std::string& name) {
  return !name.empty() && (name[0] == '$' || name[0] == '@' || name[0] == '#') ? name[0] : 0;
}

// The last `parts` components of a path ("net/5.msg" of "/spool/net/5.msg"
// for two), or the whole of it.
std::string_view LastParts(std::string_view path, size_t parts) {
  size_t at = path.size();
  for (; parts > 0; --parts) {
    if (at == 0) return path;
    const size_t slash = path.rfind('/', at - 1);
    if (slash == std::string_view::npos) return path;
    at = slash;
  }
  return path.substr(at + 1);
}

size_t PartsOf(std::string_view path) {
  size_t n = 1;
  for (char c : path) n += c == '/' ? 1 : 0;
  return n;
}

// The message's name (as the log writes it) answers the name given with
// --explain: the same name; the same file named from the current directory,
// as --list writes it for a base named so ("netmail/1.msg" for the ScanDir
// /var/spool/ftn/netmail); or its last components ("netmail/1.msg", "1.msg").
bool NameAnswers(const std::string& name, const std::string& wanted) {
  if (SameMessage(name, wanted)) return true;
  const char kind = KindOf(name);
  if (KindOf(wanted) != kind || wanted.size() <= (kind ? 1u : 0u)) return false;
  const std::string skip = kind ? std::string(1, kind) : std::string();
  const std::string n = name.substr(skip.size());
  const std::string w = wanted.substr(skip.size());
  if (SameMessage(skip + platform::MakeAbsolute(n), skip + platform::MakeAbsolute(w))) return true;
  if (platform::IsAbsolute(w)) return false;
  const std::string_view tail = LastParts(n, PartsOf(w));
  return tail.size() < n.size() && SameMessage(std::string(tail), w);
}

// Edits (insert, delete, change one byte) from a to b.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Keeps the name closest to the one wanted, compared in the wanted form:
// as many last components as it has, unless it is a whole path.
void NoteCandidate(const std::string& name, const std::string& wanted) {
  const std::string_view form =
      platform::IsAbsolute(wanted) ? std::string_view(name) : LastParts(name, PartsOf(wanted));
  const size_t d = Distance(form, wanted);
  if (gClosestName.empty() || d < gClosestDistance) {
    gClosestName = name;
    gClosestDistance = d;
  }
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
    if (!NameAnswers(name, Run().explainName)) {
      if (!gExplainNameSeen) NoteCandidate(name, Run().explainName);
      return 1;
    }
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

bool ExplainNameMissed() {
  const bool missed = Run().explain && !Run().explainName.empty() && !gExplainNameSeen;
  if (missed && !gClosestName.empty())
    Log().Level(200) << "No message is named '" << Run().explainName << "'; the closest name is " << gClosestName
                     << '\n';
  return missed;
}

void ResetDryRun() {
  gExplainNameSeen = false;
  gClosestName.clear();
  gClosestDistance = 0;
}

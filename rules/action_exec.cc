// What each action does to the current message, its base and the file
// system. Every action returns 1 (the next action runs) or 0 after a logged
// failure (the group and the scan stop).
#include "rules/action_exec.h"

#include <cstdio>

#include "bases/msg_base.h"
#include "core/file_utils.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "message/via.h"
#include "msgapi/msgapi.h"
#include "outbound/attached_files.h"
#include "outbound/move_record.h"
#include "rules/action.h"
#include "rules/do_list.h"
#include "rules/header_rewrite.h"
#include "rules/mask.h"
#include "rules/route.h"
#include "templates/call_file.h"
#include "templates/template.h"

std::vector<std::string> SplitParts(std::string_view body, unsigned bodyLines, int lines) {
  std::vector<std::string> parts;
  const unsigned per = static_cast<unsigned>(lines);
  if (lines < 1 || bodyLines <= per) return parts;
  const unsigned count = bodyLines / per + (bodyLines % per ? 1 : 0);
  size_t pos = 0;
  for (unsigned k = 1; k <= count; ++k) {
    char head[80];
    std::snprintf(head, sizeof head, "\x01SPLITTED: By Bravik. Part %u of %u\r", k, count);
    size_t end = pos;
    for (unsigned n = 0; n < per && end < body.size(); ++n) {
      const size_t cr = body.find('\r', end);
      end = cr == std::string_view::npos ? body.size() : cr + 1;
    }
    if (k == count) end = body.size();
    parts.push_back(std::string(head) + std::string(body.substr(pos, end - pos)));
    pos = end;
  }
  return parts;
}

namespace {

// Crash-report step numbers: the action type times 100 plus the step.
void Step(ActionType t, int step) { CheckPoint = 6400000u + static_cast<uint32_t>(t) * 100u + step; }

// The program's Via line on a message that an action writes, when
// SetViaAlways asks for it.
void Stamp(cMSG& m) {
  if (Cfg().setViaAlways) AddVia(m);
}

std::string NameOf(MsgBase& b) { return b.MsgName(); }

class Runner {
 public:
  Runner(Action& a, MsgBase& base, cMSG& msg) : a_(a), b_(base), m_(msg) {}

  int Run() {
    switch (a_.type) {
      case ActionType::Ignore: return Ignore();
      case ActionType::Delete: return Delete();
      case ActionType::Display: return Display();
      case ActionType::Move: return MoveOrCopy(true);
      case ActionType::Copy: return MoveOrCopy(false);
      case ActionType::Rewrite: return Rewrite();
      case ActionType::WriteFile: return WriteFile(1);
      case ActionType::AppendToFile: return WriteFile(2);
      case ActionType::NewMsg: return NewMsg();
      case ActionType::DeleteAttach: return DeleteAttach();
      case ActionType::ChangePath: return ChangeSubject(false);
      case ActionType::MoveAttach: return ChangeSubject(true);
      case ActionType::CopyAttach: return CopyAttach();
      case ActionType::Flag: return Flag();
      case ActionType::Route: return Route();
      case ActionType::Call: return Call();
      case ActionType::AddNote: return AddNote();
      case ActionType::DelFile: return DelFile();
      case ActionType::Poll: return Poll();
      case ActionType::Split: return Split();
    }
    return 0;
  }

 private:
  int Ignore() {
    Step(a_.type, 1);
    if (Cfg().logIgnore) Log().Level(102) << "Ignore msg " << NameOf(b_) << '\n';
    return 1;
  }

  int Delete() {
    Step(a_.type, 1);
    Log().Level(102) << "Delete msg " << NameOf(b_) << '\n';
    if (!b_.DeleteMsg()) {
      Log().Level(100) << "Error deleting message " << NameOf(b_) << '\n';
      return 0;
    }
    m_.goneFromBase = true;
    return 1;
  }

  int Display() {
    Log().Level(100) << a_.text << '\n';
    return 1;
  }

  int MoveOrCopy(bool move) {
    Step(a_.type, 1);
    RebuildKludges(m_);
    Stamp(m_);
    const std::string name = NameOf(b_);
    const std::string base = a_.target->BaseName();
    Log().Level(102) << (move ? "Move msg " : "Copy msg ") << name << " to " << base << '\n';
    Step(a_.type, 2);
    if (a_.target->Open() != 1) {
      Log().Level(100) << "Error opening base '" << base << "'" << '\n';
      return 0;
    }
    Step(a_.type, 3);
    // A move is a step of the run's log: a run killed between the write and
    // the deletion leaves the message in one base (outbound/move_record.h).
    const uint64_t step = move ? BeginMove(b_, *a_.target, &m_, nullptr) : 0;
    if (MoveRefused(step) || !a_.target->WriteNewMsg(m_)) {
      EndMove(b_, step, true);
      Log().Level(100) << "Error writing message " << name << " to " << base << '\n';
      a_.target->Close();
      return 0;
    }
    if (move) {
      MoveWritten(step);
      Step(a_.type, 4);
      const bool deleted = b_.DeleteMsg() != 0;
      EndMove(b_, step, deleted);
      if (!deleted) {
        Log().Level(100) << "Error deleting message " << NameOf(b_) << '\n';
        a_.target->Close();
        return 0;
      }
      m_.goneFromBase = true;
    }
    a_.target->Close();
    return 1;
  }

  int Rewrite() {
    Step(a_.type, 1);
    Log().Level(102) << "Rewrite msg " << NameOf(b_) << '\n';
    BuildHeader(m_, m_, *a_.header);
    RebuildKludges(m_);
    Stamp(m_);
    Step(a_.type, 2);
    return RewriteOrLog("Error rewriting message ");
  }

  int RewriteOrLog(const char* error) {
    if (!b_.RewriteMsg(m_)) {
      Log().Level(100) << error << NameOf(b_) << '\n';
      return 0;
    }
    return 1;
  }

  // The template of the action expanded for the current message.
  int BuildTemplate(cMSG* outMsg) {
    Template& t = *a_.tmpl;
    t.Reset();
    t.msg = &m_;
    t.outMsg = outMsg;
    return t.Build();
  }

  int WriteFile(int mode) {
    Step(a_.type, 1);
    RebuildKludges(m_);
    Template& t = *a_.tmpl;
    t.Reset();
    t.msg = &m_;
    t.outMsg = &m_;
    Log().Level(102) << (mode == 1 ? "Create file " : "Append to file ") << a_.file << '\n';
    Step(a_.type, 2);
    if (!t.Build() || !t.WriteToFile(a_.file, mode)) {
      t.Reset();
      return 0;
    }
    t.Reset();
    return 1;
  }

  int NewMsg() {
    Step(a_.type, 1);
    cMSG n;
    Template& t = *a_.tmpl;
    t.Reset();
    t.msg = &m_;
    t.outMsg = &n;
    n.date = static_cast<uint32_t>(platform::Now());
    MsgBase& target = *a_.target;
    const std::string base = target.BaseName();
    Log().Level(102) << "Create new msg in " << base << '\n';
    Step(a_.type, 2);
    if (target.Open() != 1) {
      Log().Level(100) << "Error opening base '" << base << "'" << '\n';
      return 0;
    }
    BuildHeader(m_, n, *a_.header);
    RebuildKludges(m_);
    n.flags.Set(MsgFlag::NewMsgId);
    Step(a_.type, 3);
    if (!t.Build()) {
      t.Reset();
      target.Close();
      return 0;
    }
    t.ToBody(n);
    Stamp(n);
    Step(a_.type, 4);
    if (!target.WriteNewMsg(n)) {
      Log().Level(100) << "Error writing new message " << target.MsgName() << '\n';
      t.Reset();
      target.Close();
      return 0;
    }
    t.Reset();
    target.Close();
    return 1;
  }

  // A file-attach message whose subject names no file leaves the attach
  // actions nothing to do; failing would stop every run at this message.
  bool NoNames() {
    if (HasAttachNames(m_)) return false;
    Log().Level(101) << "No attached files named in " << NameOf(b_) << '\n';
    return true;
  }

  int DeleteAttach() {
    if (!m_.flags.Has(MsgFlag::FileAttached)) return 1;
    Step(a_.type, 1);
    RebuildKludges(m_);
    if (NoNames()) return 1;
    Log().Level(102) << "Delete files attached to " << NameOf(b_) << '\n';
    Step(a_.type, 2);
    return DeleteAttaches(m_);
  }

  // ChangePath and MoveAttach: a new subject, written back.
  int ChangeSubject(bool move) {
    if (!m_.flags.Has(MsgFlag::FileAttached)) return 1;
    Step(a_.type, 1);
    RebuildKludges(m_);
    if (NoNames()) return 1;
    const std::string name = NameOf(b_);
    if (move) {
      Log().Level(102) << "Move attached files in " << name << " to " << a_.file << '\n';
    } else if (a_.file.empty()) {
      Log().Level(102) << "Strip path to attached files in " << name << '\n';
    } else {
      Log().Level(102) << "Change path to attached files in " << name << " to " << a_.file << '\n';
    }
    Step(a_.type, 2);
    if (!(move ? MoveAttaches(m_, a_.file) : ChangeAttachPath(m_, a_.file))) return 0;
    Stamp(m_);
    Step(a_.type, 3);
    return RewriteOrLog("Error writing message with new subject ");
  }

  int CopyAttach() {
    if (!m_.flags.Has(MsgFlag::FileAttached)) return 1;
    Step(a_.type, 1);
    RebuildKludges(m_);
    if (NoNames()) return 1;
    Log().Level(102) << "Copy attached files in " << NameOf(b_) << " to " << a_.file << '\n';
    Step(a_.type, 2);
    return CopyAttaches(m_, a_.file);
  }

  int Flag() {
    Step(a_.type, 1);
    Log().Level(102) << "Create file " << a_.file << '\n';
    // Missing directories are made; an existing file is truncated to zero.
    StdioFile f = OpenWithPath(a_.file, "wb");
    if (!f || !CloseChecked(f)) {
      Log().Level(100) << "Error creating file " << a_.file << Because(errno) << '\n';
      return 0;
    }
    return 1;
  }

  // Both live in rules/route.cc.
  int Route() {
    Step(a_.type, 1);
    return RouteAction(a_, b_, m_);
  }

  int Poll() {
    Step(a_.type, 1);
    return PollAction(a_, m_);
  }

  int Call() {
    Step(a_.type, 1);
    Log().Level(102) << "Execute programm " << a_.text << '\n';
    RebuildKludges(m_);
    CallFile file;  // removed when the program has ended, on every path
    if (a_.tmpl) {
      Step(a_.type, 2);
      const bool ok = file.Prepare(a_.file) && BuildTemplate(&m_) && a_.tmpl->WriteToFile(file.path(), 1);
      a_.tmpl->Reset();
      if (!ok) return 0;
      file.MarkWritten();
    }
    Step(a_.type, 3);
    // The command line comes from the configuration; it is split at blanks
    // and started without a shell, so nothing in a message can change it.
    int rc;
    Log().FlushLines();  // the program may read the log
    {
      msgapi::HoldsSuspended unlocked;  // the program may write into the base being scanned
      rc = RunProgram(file.CommandLine(a_.text));
    }
    file.Remove();
    if (rc < 0) {
      Log().Level(100) << "Error execution " << a_.text << '\n';
    } else {
      Log().Level(102) << "Done execution. Error code == " << rc << '\n';
    }
    return 1;
  }

  int AddNote() {
    Step(a_.type, 1);
    RebuildKludges(m_);
    Stamp(m_);
    Template& t = *a_.tmpl;
    t.Reset();
    t.msg = &m_;
    t.outMsg = &m_;
    Log().Level(102) << "Add note " << t.fileName() << " to msg " << NameOf(b_) << '\n';
    Step(a_.type, 2);
    if (!t.Build()) {
      t.Reset();
      return 0;
    }
    const std::string body = t.MessageText() + m_.body;
    m_.SetBody(body);
    t.Reset();
    Step(a_.type, 3);
    return RewriteOrLog("Error rewriting message ");
  }

  int DelFile() {
    Step(a_.type, 1);
    Log().Level(102) << "Delete file " << a_.file << '\n';
    platform::RemoveFile(a_.file);
    return 1;
  }

  int Split() {
    Step(a_.type, 1);
    RebuildKludges(m_);
    Stamp(m_);
    const std::vector<std::string> parts = SplitParts(m_.body, m_.Lines(), a_.lines);
    if (parts.empty()) return 1;
    Log().Level(102) << "Split message " << NameOf(b_) << '\n';
    // Every part carries the header, control and tail lines of the message;
    // the first keeps its MSGID, the others get new ones so that a tosser
    // that looks for duplicates keeps them all.
    const std::string body = m_.body;
    const Kludges kludges = m_.kludges;
    const MsgFlags flags = m_.flags;
    bool ok = true;
    for (size_t k = 0; k < parts.size() && ok; ++k) {
      Step(a_.type, 2);
      if (k > 0) {
        m_.flags.Set(MsgFlag::NewMsgId);
        RebuildKludges(m_);
      }
      m_.flags.Reset(MsgFlag::NewMsgId);
      m_.SetBody(parts[k]);
      if (!b_.WriteNewMsg(m_)) {
        Log().Level(100) << "   Error writing splitted message." << '\n';
        ok = false;
      }
    }
    m_.SetBody(body);
    m_.kludges = kludges;
    m_.flags = flags;
    if (!ok) return 0;
    Log().Level(102) << "   Message splitted to " << static_cast<int>(parts.size()) << " Parts" << '\n';
    Step(a_.type, 3);
    if (!b_.DeleteMsg()) {
      Log().Level(100) << "   Error deleting splitted message." << '\n';
      return 0;
    }
    m_.goneFromBase = true;
    return 1;
  }

  Action& a_;
  MsgBase& b_;
  cMSG& m_;
};

}  // namespace

int Action::Run(MsgBase& base, cMSG& msg) { return Runner(*this, base, msg).Run(); }

int DoList::RunActions(MsgBase& base, cMSG& msg) {
  for (const std::unique_ptr<Action>& a : actions) {
    const int result = a->Run(base, msg);
    if (result == 0) return 0;
    // A message the route could not pack stays where it is for the next
    // run: deleting, moving or archiving it now would lose it, in this
    // group or a later one.
    if (result == kRouteNotPacked) {
      Log().Level(102) << "Message " << base.MsgName() << " not routed: the rest of its actions wait for the next run."
                       << '\n';
      return kRouteNotPacked;
    }
  }
  return 1;
}

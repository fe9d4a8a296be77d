// The Action: line: one action word and its parameters, checked while the
// configuration is read.
#include "rules/action.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "bases/msg_base.h"
#include "core/ascii.h"
#include "core/config_reader.h"
#include "core/file_utils.h"
#include "core/platform.h"
#include "core/sys_error.h"
#include "rules/do_list.h"
#include "rules/mask.h"
#include "scan/scan_dir.h"
#include "templates/template.h"

Action::Action() : addr(FTNAddr::Invalid()) {}
Action::~Action() = default;

namespace {

using ActionParser = int (*)(Action&);

int Fail(std::string_view message, std::string_view said = {}) {
  Reader().ConfigError(message, said);
  return -1;
}

// "'<path>': <the system's words>" for the failure of a file a line names.
std::string WhyNot(const std::string& what, const std::string& path, const std::string& why) {
  return what + " '" + path + "'" + (why.empty() ? "" : ": " + why);
}

// The ScanDir's base must take writes. A @BeforeRoute or @AfterRoute ScanDir
// has no base of its own while the configuration is read; it works on the
// base of the message being routed, which refuses at run time what it
// cannot do.
int WritableCheck(const Action& a) {
  if (a.scanDir == nullptr || a.scanDir->base == nullptr) return 0;
  return a.scanDir->base->CanWrite() ? 0 : -1;
}

// A target base, bound for writing and rewound so that it has its number
// list before the first write.
int ReadTargetBase(Action& a) {
  ConfigReader& r = Reader();
  const std::string name = r.GetParameter();
  if (name.empty()) return Fail("Missed message base name.");
  std::unique_ptr<MsgBase> base = MakeBase(name);
  if (!base) return -1;
  if (!base->Set(name, 2))
    return Fail("Invalid message base name.", WhyNot("Unable to open message base", name, BaseProblem(name)));
  if (!base->CanWrite()) return -1;
  base->Rewind();
  a.target = std::move(base);
  return 0;
}

int ReadTemplate(std::unique_ptr<Template>& out, const std::string& name, const Action& a) {
  auto t = std::make_unique<Template>();
  const std::string path = platform::NormalizePath(name);
  // A FIFO or a device would block every use of the template.
  const platform::FileInfo info = platform::Stat(path);
  if (info.exists && !S_ISREG(info.mode)) return Fail("Template file is not a regular file.");
  if (!t->SetFile(path)) {
    const int err = errno;
    return Fail("Template file is not accesible.",
                WhyNot("Unable to read template file", path, SystemWords(info.exists ? err : ENOENT)));
  }
  t->scanDir = a.scanDir;
  out = std::move(t);
  return 0;
}

int ReadTemplateParam(Action& a) {
  const std::string name = Reader().GetParameter();
  if (name.empty()) return Fail("Missed template name.");
  return ReadTemplate(a.tmpl, name, a);
}

int ReadHeader(Action& a) {
  auto m = std::make_unique<Mask>();
  m->scanDir = a.scanDir;
  if (!ReadHeaderMask(*m, true)) return -1;
  a.header = std::move(m);
  return 0;
}

// Paths written in the configuration may use '\' as the separator.
int ReadFileParam(Action& a) {
  a.file = platform::NormalizePath(Reader().GetParameter());
  if (a.file.empty()) return Fail("Missed file name.");
  a.hasFile = true;
  return 0;
}

// Directory lines of the attach actions. The subject that the directory goes
// into holds 71 characters, so a longer directory could never fit.
constexpr size_t kMaxNewPath = 73;

int ReadTargetDir(Action& a, bool limitLength) {
  const std::string dir = Reader().GetParameter();
  if (dir.empty()) return Fail("Missed directory name.");
  if (!DirExists(dir)) return Fail("Target directory not found.");
  if (limitLength && dir.size() >= kMaxNewPath) return Fail("New path too long");
  a.file = platform::NormalizePath(dir);
  a.hasFile = true;
  return 0;
}

// Route and Poll: the flavour word and the target address, whose parts are
// numbers or '%' (the destination of the routed message).
int ReadOutboundTarget(Action& a, std::string_view missed, std::string_view unknown, std::string_view invalid) {
  ConfigReader& r = Reader();
  const std::string mode = r.GetParameter();
  if (mode.empty()) return Fail(missed);
  if (!ParseFlavour(mode, a.flavour)) return Fail(unknown);
  a.addr = r.GetAddress();
  if (a.addr.point == FTNAddr::NotGiven) a.addr.point = 0;
  for (int i = 0; i < 4; ++i) {
    if (a.addr.part(i) & FTNAddr::kFlagMask & ~FTNAddr::RecipientAddr) return Fail(invalid);
  }
  return 0;
}

// ---- One parser per action word ----------------------------------------------

int ParseNothing(Action&) { return 0; }

int ParseDisplay(Action& a) {
  a.text = Reader().GetParameter();
  if (a.text.empty()) return Fail("Missed String for displaying.");
  a.hasText = true;
  return 0;
}

int ParseRewrite(Action& a) {
  if (WritableCheck(a)) return -1;
  return ReadHeader(a);
}

int ParseTemplateFile(Action& a) {
  if (ReadTemplateParam(a)) return -1;
  return ReadFileParam(a);
}

int ParseNewMsg(Action& a) {
  if (ReadTemplateParam(a) || ReadTargetBase(a) || ReadHeader(a)) return -1;
  return 0;
}

int ParseChangePath(Action& a) {
  if (WritableCheck(a)) return -1;
  // An empty directory strips the paths from the names.
  const std::string dir = Reader().GetParameter();
  if (dir.size() >= kMaxNewPath) return Fail("New path too long");
  a.file = platform::NormalizePath(dir);
  a.hasFile = true;
  return 0;
}

int ParseMoveAttach(Action& a) {
  if (WritableCheck(a)) return -1;
  return ReadTargetDir(a, true);
}

int ParseCopyAttach(Action& a) {
  if (WritableCheck(a)) return -1;
  return ReadTargetDir(a, false);
}

int ParseRoute(Action& a) {
  if (a.scanDir != nullptr && (a.scanDir == a.beforeRoute || a.scanDir == a.afterRoute)) {
    return Fail("You can not use the Action Route at usage ScanDir: @AfterRoute|@BeforeRoute");
  }
  return ReadOutboundTarget(a, "Missed Mode of route.", "Unknown Mode of route.", "Invalid routing address.");
}

int ParsePoll(Action& a) {
  return ReadOutboundTarget(a, "Missed Mode of poll.", "Unknown polling mode.", "Invalid polling address.");
}

// Call: a command line, or a template, the file it is written to and the
// command line. The command line is split at blanks and run without a shell.
int ParseCall(Action& a) {
  ConfigReader& r = Reader();
  const std::string first = r.GetParameter();
  if (first.empty()) return Fail("Missed programm name.");
  const std::string second = r.GetParameter();
  if (second.empty()) {
    a.text = first;
    a.hasText = true;
    return 0;
  }
  if (ReadTemplate(a.tmpl, first, a)) return -1;
  a.file = platform::NormalizePath(second);
  a.hasFile = true;
  a.text = r.GetParameter();
  if (a.text.empty()) return Fail("Missed programm name.");
  a.hasText = true;
  return 0;
}

int ParseAddNote(Action& a) {
  if (WritableCheck(a)) return -1;
  return ReadTemplateParam(a);
}

int ParseSplit(Action& a) {
  if (WritableCheck(a)) return -1;
  const long n = Reader().GetNumber16();
  if (n < 1 || n > 65535) return Fail("Parameter 'Lines' should be positive integer between 1 and 65535");
  a.lines = static_cast<int32_t>(n);
  return 0;
}

struct ActionWord {
  const char* word;
  ActionType type;
  ActionParser parse;
};

// In the order in which the words are tried.
constexpr ActionWord kActionWords[] = {
    {"Ignore", ActionType::Ignore, ParseNothing},
    {"Delete", ActionType::Delete, ParseNothing},
    {"Display", ActionType::Display, ParseDisplay},
    {"Move", ActionType::Move, ReadTargetBase},
    {"Copy", ActionType::Copy, ReadTargetBase},
    {"Rewrite", ActionType::Rewrite, ParseRewrite},
    {"WriteFile", ActionType::WriteFile, ParseTemplateFile},
    {"AppendToFile", ActionType::AppendToFile, ParseTemplateFile},
    {"NewMsg", ActionType::NewMsg, ParseNewMsg},
    {"DeleteAttach", ActionType::DeleteAttach, ParseNothing},
    {"ChangePath", ActionType::ChangePath, ParseChangePath},
    {"MoveAttach", ActionType::MoveAttach, ParseMoveAttach},
    {"CopyAttach", ActionType::CopyAttach, ParseCopyAttach},
    {"Flag", ActionType::Flag, ReadFileParam},
    {"Route", ActionType::Route, ParseRoute},
    {"Call", ActionType::Call, ParseCall},
    {"AddNote", ActionType::AddNote, ParseAddNote},
    {"DelFile", ActionType::DelFile, ReadFileParam},
    {"Poll", ActionType::Poll, ParsePoll},
    {"Split", ActionType::Split, ParseSplit},
};

}  // namespace

int ActionHandler() {
  ConfigReader& r = Reader();
  MaskGrouping& grouping = Grouping();
  if (grouping.state == GroupState::NoGroup) return Fail("Action without Mask.");
  const std::string word = r.GetToken();
  if (word.empty()) return Fail("Missed action.");
  grouping.state = GroupState::AfterAction;

  auto a = std::make_unique<Action>();
  a->scanDir = CurrentScanDir();
  a->beforeRoute = BeforeRouteScanDir();
  a->afterRoute = AfterRouteScanDir();
  for (const ActionWord& w : kActionWords) {
    if (!EqualNoCase(word, w.word)) continue;
    a->type = w.type;
    if (w.parse(*a)) return -1;
    grouping.currentGroup->actions.push_back(std::move(a));
    return 0;
  }
  return Fail("Unknown Action.");
}

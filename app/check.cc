/*
 * Reads the configuration through StartUp, then walks the places it names and tests each on disk:
 * the bases and templates of the ScanDirs, the outbound settings, the nodelists and the log.
 * CheckPath does the testing for all of them, printing one line per place and marking a failure
 * for each problem. No result is passed back up; CheckSetup takes its closing line and exit status
 * from the shared failure count.
 */
#include "app/check.h"

#include "address/nodelist.h"
#include "app/run.h"
#include "bases/msg_base.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/settings.h"
#include "outbound/outbound_settings.h"
#include "rules/action.h"
#include "rules/do_list.h"
#include "scan/bad_messages.h"
#include "scan/scan_dir.h"
#include "templates/template.h"

namespace {

// Write asks for both: CheckPath tests reading first in either case.
enum class Need { Read, Write };

void Out(const std::string& text) { Log().Level(200) << text << '\n'; }

// One place: "ok", or what is wrong with it (and a failure mark).
void CheckPath(const std::string& what, const std::string& path, Need need, bool directory) {
  std::string problem;
  const platform::FileInfo info = platform::Stat(path);
  // The tests run from existence to kind to access and stop at the first that fails, so a place is
  // reported with one problem at most.
  if (!info.exists)
    problem = "missing";
  else if (info.isDir != directory)
    problem = directory ? "not a directory" : "a directory";
  else if (!platform::IsReadable(path))
    problem = "not readable";
  else if (need == Need::Write && !platform::IsWritable(path))
    problem = "not writable";
  Out((problem.empty() ? "  ok       " : "  PROBLEM  ") + what + " '" + path + "'" +
      (problem.empty() ? "" : ": " + problem));
  if (!problem.empty()) MarkFailure(what + " '" + path + "' is " + problem);
}

void CheckBase(const std::string& what, MsgBase& base, Need need) {
  const std::string name = base.BaseName();
  // Names with '$' or '@' stand for sets of files, others for a directory until shown otherwise
  // below. An empty name yields no paths, so the loop never looks at its first character.
  const bool directory = name.empty() || (name[0] != '$' && name[0] != '@');
  for (const std::string& path : BaseFiles(name)) {
    // A '#' name may mean a single packet file or a directory of them; an existing file decides
    // for the file.
    const bool isDir = directory && !(name[0] == '#' && platform::FileExists(path));
    CheckPath(what, platform::StripTrailingSlash(path), need, isDir);
  }
}

struct Counts {
  size_t scanDirs = 0, groups = 0, masks = 0, actions = 0;
};

// A ScanDir's base (walked, and written by deletes and rewrites), and what
// its actions read and write.
void CheckScanDir(ScanDir& sd, Counts& n) {
  // A ScanDir without a base is not counted, but its mask groups and actions are still checked.
  if (sd.base != nullptr) {
    ++n.scanDirs;
    CheckBase("base", *sd.base, Need::Write);
  }
  for (const auto& group : sd.doLists) {
    ++n.groups;
    n.masks += group->masks.size();
    for (const auto& action : group->actions) {
      ++n.actions;
      if (action->target) CheckBase("target base", *action->target, Need::Write);
      if (action->tmpl && !action->tmpl->fileName().empty())
        CheckPath("template", action->tmpl->fileName(), Need::Read, false);
    }
  }
}

void CheckOutbound() {
  const OutboundSettings& s = OutboundCfg();
  // Settings that were not given are skipped, not reported as missing.
  if (s.HasOutbound()) CheckPath("outbound", platform::StripTrailingSlash(s.outbound), Need::Write, true);
  if (s.HasApktDir()) CheckPath("APKT directory", s.apktDir, Need::Write, true);
  if (!s.fileInbound.empty()) CheckPath("file inbound", platform::StripTrailingSlash(s.fileInbound), Need::Read, true);
  if (s.tempMail) CheckBase("TempMail base", *s.tempMail, Need::Write);
  if (BadMessages().base) CheckBase("bad-mail base", *BadMessages().base, Need::Write);
}

void CheckNodelists() {
  for (const NodelistEntry& e : NodeListSet().entries) CheckPath("nodelist", e.path, Need::Read, false);
  // Without nodelists the index is not looked at, whatever its file name.
  if (NodeListSet().entries.empty()) return;
  const std::string& index = Cfg().indexFile;
  // A missing index is no problem, as it can be built; one that exists must be writable.
  if (platform::FileExists(index))
    CheckPath("nodelist index", index, Need::Write, false);
  else
    Out("  ok       nodelist index '" + index + "': will be built at the next run");
}

}  // namespace

// Works on the text of the name alone and never touches the disk, so the paths returned need not
// exist.
std::vector<std::string> BaseFiles(const std::string& name) {
  if (name.empty()) return {};
  if (name[0] == '$') return {name.substr(1) + ".sqd", name.substr(1) + ".sqi"};
  if (name[0] == '@') return {name.substr(1) + ".jhr", name.substr(1) + ".jdt", name.substr(1) + ".jdx"};
  if (name[0] == '#') {
    // One or two leading '#' are dropped, then anything from the first '!' on. Without a '!' find
    // gives npos and substr keeps the whole text.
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

int CheckSetup() {
  // Must come first, since the lists and settings walked below are filled from the configuration.
  if (!StartUp()) return -1;
  Out("Configuration '" + Run().configPath + "' read.");
  Counts n;
  for (const auto& sd : ScanDirs().list) CheckScanDir(*sd, n);
  CheckOutbound();
  CheckNodelists();
  if (!Cfg().logFileName.empty()) {
    const std::string& log = Cfg().logFileName;
    // A log file that does not exist yet needs a writable directory instead: "logs/b.log" asks for
    // "logs", "b.log" for "." and "/b.log" for "/".
    const size_t slash = log.rfind('/');
    if (platform::FileExists(log))
      CheckPath("log file", log, Need::Write, false);
    else
      CheckPath("log directory",
                slash == std::string::npos ? "."
                : slash == 0               ? "/"
                                           : log.substr(0, slash),
                Need::Write, true);
  }
  Out("ScanDirs: " + std::to_string(n.scanDirs) + ", mask groups: " + std::to_string(n.groups) +
      ", masks: " + std::to_string(n.masks) + ", actions: " + std::to_string(n.actions) +
      ", nodelists: " + std::to_string(NodeListSet().entries.size()));
  // The count is shared by the program, so a failure marked during StartUp can show up here as
  // well.
  const unsigned problems = Failures().count;
  Out(problems == 0 ? "All is well." : std::to_string(problems) + (problems == 1 ? " problem." : " problems."));
  return problems == 0 ? 0 : 1;
}

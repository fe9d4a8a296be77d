/*
 * Tests the places named by the loaded configuration, prints the findings and turns them into an
 * exit status. CheckSetup runs StartUp and StartRecovery first, because the later steps walk the
 * objects built from the configuration. Findings reach Report, through CheckPath or directly; it
 * prints them, stores them in the one Findings object passed along by reference and marks a
 * failure for a problem. The status comes from the process-wide failure count, so a failure marked
 * during start-up weighs as much as one found here. Warnings appear in the text and the JSON but
 * leave the status alone.
 */
#include "app/check.h"

#include <sys/stat.h>

#include "address/nodelist.h"
#include "app/run.h"
#include "bases/msg_base.h"
#include "bases/pkt_reader.h"
#include "core/ascii.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/settings.h"
#include "outbound/outbound_settings.h"
#include "outbound/unpack.h"
#include "recovery/busy_flag.h"
#include "rules/action.h"
#include "rules/do_list.h"
#include "scan/bad_messages.h"
#include "scan/scan_dir.h"
#include "templates/template.h"

namespace {

// Write includes Read: CheckPath tests readability first for both and adds the test for writing.
enum class Need { Read, Write };

// What the check found, for --json: every place with "" or its problem, and
// the warnings.
struct Findings {
  struct Place {
    std::string what, path, problem;
  };
  std::vector<Place> places;
  // Kept apart from the failure marks: a warning alone still ends with status 0.
  std::vector<std::string> warnings;
};

void Out(const std::string& text) { Log().Level(200) << text << '\n'; }

// One place: "ok", or what is wrong with it (and a failure mark).
void Report(Findings& f, const std::string& what, const std::string& path, const std::string& problem) {
  Out((problem.empty() ? "  ok       " : "  PROBLEM  ") + what + " '" + path + "'" +
      (problem.empty() ? "" : ": " + problem));
  // CheckSetup takes its verdict from the failure count, not from f.places, so without this mark a
  // problem would be printed and the status would still be 0.
  if (!problem.empty()) MarkFailure(what + " '" + path + "' is " + problem);
  f.places.push_back({what, path, problem});
}

// The first test that fails names the problem and the rest are skipped, so a missing path is not
// also called unreadable. The problem texts must read well after "is", as Report joins them into
// the failure reason: "template 'x' is a directory".
void CheckPath(Findings& f, const std::string& what, const std::string& path, Need need, bool directory) {
  std::string problem;
  const platform::FileInfo info = platform::Stat(path);
  if (!info.exists)
    problem = "missing";
  else if (info.isDir != directory)
    problem = directory ? "not a directory" : "a directory";
  else if (!platform::IsReadable(path))
    problem = "not readable";
  else if (need == Need::Write && !platform::IsWritable(path))
    problem = "not writable";
  Report(f, what, path, problem);
}

void CheckBase(Findings& f, const std::string& what, MsgBase& base, Need need) {
  const std::string name = base.BaseName();
  // The first character of the name decides what must be on disk: "$sq/net" and "@jam/net" stand
  // for files, "net" for a directory. A '#' name can be either, so the loop below expects a file
  // where FileExists finds one and a directory otherwise.
  const bool directory = name.empty() || (name[0] != '$' && name[0] != '@');
  for (const std::string& path : BaseFiles(name)) {
    const bool isDir = directory && !(name[0] == '#' && platform::FileExists(path));
    CheckPath(f, what, platform::StripTrailingSlash(path), need, isDir);
  }
}

// Totals for the last lines and the JSON object; they play no part in the status.
struct Counts {
  size_t scanDirs = 0, groups = 0, masks = 0, actions = 0;
};

// A ScanDir's base (walked, and written by deletes and rewrites), and what
// its actions read and write.
void CheckScanDir(Findings& f, ScanDir& sd, Counts& n) {
  // A ScanDir without a base is neither tested nor counted, but its groups below still are.
  if (sd.base != nullptr) {
    ++n.scanDirs;
    CheckBase(f, "base", *sd.base, Need::Write);
  }
  for (const auto& group : sd.doLists) {
    ++n.groups;
    n.masks += group->masks.size();
    for (const auto& action : group->actions) {
      ++n.actions;
      // Targets need write access, while templates are only read. An action may have neither, and
      // a template with an empty file name has no path to test.
      if (action->target) CheckBase(f, "target base", *action->target, Need::Write);
      if (action->tmpl && !action->tmpl->fileName().empty())
        CheckPath(f, "template", action->tmpl->fileName(), Need::Read, false);
    }
  }
}

// The packets waiting in the outbound (and its point directories) read to
// their terminators: a damaged one goes to the next system as it is. A
// packet under its node's busy flag is being written and is left alone.
void CheckOutboundPackets(Findings& f, const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  // A directory that cannot be listed adds no finding here; the outbound itself has already been
  // through CheckPath in CheckOutbound.
  if (!platform::ListDir(dir, "*", entries)) return;
  for (const platform::DirEntry& e : entries) {
    const std::string path = platform::JoinPath(dir, e.name);
    if (e.info.isDir) {
      // Only subdirectories ending in ".pnt", in either case, are entered. The length test comes
      // first because size() - 4 would wrap around for a shorter name and substr would throw.
      if (e.name.size() > 4 && EqualNoCase(std::string_view(e.name).substr(e.name.size() - 4), ".pnt"))
        CheckOutboundPackets(f, path);
      continue;
    }
    const size_t dot = e.name.rfind('.');
    // Accepts a three-letter extension of F, C, D, O or H followed by "UT", in either case. For
    // "0001000a.out" the dot is at 8 and the size is 12 = 8 + 4, so positions 9 to 11 exist and
    // hold 'o', 'u', 't'. The size test must stay ahead of the index reads. A ".flo" file fails at
    // its second letter.
    if (dot == std::string::npos || e.name.size() != dot + 4 || AsciiUpper(e.name[dot + 2]) != 'U' ||
        AsciiUpper(e.name[dot + 3]) != 'T' ||
        std::string_view("FCDOH").find(AsciiUpper(e.name[dot + 1])) == std::string_view::npos)
      continue;
    // The last four characters, dot and extension, are cut off to get the stem that FlagName
    // needs. Empty packets are passed over without a finding.
    if (e.info.size == 0 || platform::FileExists(FlagName(path.substr(0, path.size() - 4), ".bsy"))) continue;
    std::string data;
    if (!platform::ReadFile(path, data)) {
      Report(f, "outbound packet", path, "not readable");
      continue;
    }
    const std::string damage = PacketDamage(data);
    // Sound packets are not reported one by one, so f.places holds only the packets with a
    // problem.
    if (damage.empty()) continue;
    std::string problem = "damaged (" + damage;
    problem += "): the mailer would send it as it is; move it out of the outbound, and bravik --list '#";
    problem += path;
    problem += "' shows the messages that can still be read";
    Report(f, "outbound packet", path, problem);
  }
}

void CheckOutbound(Findings& f) {
  const OutboundSettings& s = OutboundCfg();
  // Each place here is optional and is tested only when configured. The file inbound is the one
  // that needs read access alone.
  if (s.HasOutbound()) {
    const std::string out = platform::StripTrailingSlash(s.outbound);
    CheckPath(f, "outbound", out, Need::Write, true);
    for (const std::string& dir : OutboundDirs()) CheckOutboundPackets(f, dir);
  }
  if (s.HasApktDir()) CheckPath(f, "APKT directory", s.apktDir, Need::Write, true);
  if (!s.fileInbound.empty())
    CheckPath(f, "file inbound", platform::StripTrailingSlash(s.fileInbound), Need::Read, true);
  if (s.tempMail) CheckBase(f, "TempMail base", *s.tempMail, Need::Write);
  if (BadMessages().base) CheckBase(f, "bad-mail base", *BadMessages().base, Need::Write);
}

void CheckNodelists(Findings& f) {
  for (const NodelistEntry& e : NodeListSet().entries) CheckPath(f, "nodelist", e.path, Need::Read, false);
  // Without nodelists the index is of no use, so its path is not tested.
  if (NodeListSet().entries.empty()) return;
  const std::string& index = Cfg().indexFile;
  // A missing index is normal before the first run: it gets an "ok" line but no entry in f.places,
  // and so does not show in the JSON object.
  if (platform::FileExists(index))
    CheckPath(f, "nodelist index", index, Need::Write, false);
  else
    Out("  ok       nodelist index '" + index + "': will be built at the next run");
}

void CheckLog(Findings& f) {
  if (Cfg().logFileName.empty()) return;
  const std::string& log = Cfg().logFileName;
  const size_t slash = log.rfind('/');
  // An existing log must be a writable file; otherwise its directory must be writable so that the
  // log can be created. "bravik.log" gives ".", "/bravik.log" gives "/", and "/var/log/bravik.log"
  // gives "/var/log". The root needs its own case, as cutting at position 0 would leave an empty
  // path.
  if (platform::FileExists(log))
    CheckPath(f, "log file", log, Need::Write, false);
  else
    CheckPath(f, "log directory",
              slash == std::string::npos ? "."
              : slash == 0               ? "/"
                                         : log.substr(0, slash),
              Need::Write, true);
}

// Whether a configuration file holds a Password: keyword (outside of a
// line comment).
bool HoldsPasswords(const std::string& path) {
  platform::TextReader in;
  // A file that cannot be opened counts as holding no passwords and gives no warning.
  if (!in.Open(path)) return false;
  std::string line;
  while (in.ReadLine(line, ConfigReader::kMaxLine)) {
    size_t i = 0;
    // Looks at every word of the line, since a keyword need not come first: "UseOwnZone Password:"
    // is found. The end of the line gives an empty word and stops the loop, as does a backslash
    // standing alone as a word; what follows it is comment.
    for (;;) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      const std::string_view word = std::string_view(line).substr(start, i - start);
      if (word.empty() || word == "\\") break;
      if (EqualNoCase(word, "Password:")) return true;
    }
  }
  return false;
}

// The packet passwords are for the sysop and the mailer's user only.
void CheckSecrets(Findings& f) {
  for (const std::string& path : Reader().filesRead()) {
    const platform::FileInfo info = platform::Stat(path);
    // The mode is tested before the file is opened and read again: 0644 has the read bit for
    // others and goes on to HoldsPasswords, 0640 is skipped.
    if (!info.exists || (info.mode & S_IROTH) == 0 || !HoldsPasswords(path)) continue;
    std::string warning = "'" + path;
    warning += "' holds Password: lines and every user may read it: chmod o-r '";
    warning += path;
    warning += "' (0640, with the group of the mailer's user)";
    Out("  WARNING  " + warning);
    f.warnings.push_back(warning);
  }
}

std::string Json(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Where char is signed, a byte such as 0xE9 would be negative, pass the test for control
    // characters and give a negative index into kHex. As unsigned it is 233 and is copied
    // unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + Json(items[i]);
  return out + "]";
}

// The findings as one JSON object on standard output.
void WriteJson(const Findings& f, const Counts& n, int status) {
  std::string out = "{\"configuration\": " + Json(Run().configPath) + ", \"status\": " + std::to_string(status);
  out += ", \"problems\": " + JsonList(Failures().reasons);
  out += ", \"warnings\": " + JsonList(f.warnings) + ", \"places\": [";
  for (size_t i = 0; i < f.places.size(); ++i) {
    const Findings::Place& p = f.places[i];
    out += std::string(i == 0 ? "" : ", ") + "{\"what\": " + Json(p.what) + ", \"path\": " + Json(p.path) +
           ", \"ok\": " + (p.problem.empty() ? "true" : "false");
    // The "problem" member is present only when "ok" is false.
    if (!p.problem.empty()) out += ", \"problem\": " + Json(p.problem);
    out += "}";
  }
  out += "], \"counts\": {\"scanDirs\": " + std::to_string(n.scanDirs) +
         ", \"maskGroups\": " + std::to_string(n.groups) + ", \"masks\": " + std::to_string(n.masks) +
         ", \"actions\": " + std::to_string(n.actions) +
         ", \"nodelists\": " + std::to_string(NodeListSet().entries.size()) + "}}\n";
  Log().WriteOutput(out);
}

}  // namespace

int CheckSetup() {
  // Start-up goes on after a failure here, so that every problem is found;
  // a configuration in error still ends with 255.
  bool started = StartUp() != 0;
  Findings f;
  Counts n;
  if (!started && Reader().filesRead().empty()) {  // no configuration to check
    // 255 is -1 as the shell sees it, the same value the masking at the end gives. The lists of
    // places and warnings are still empty here, but failures marked by StartUp are included.
    if (Run().json) WriteJson(f, n, 255);
    return -1;
  }
  Out(std::string("Configuration '") + Run().configPath + (started ? "' read." : "' read, with errors."));
  // The state directory a run would use, and what it would settle first.
  if (!StartRecovery()) {
    MarkFailure("the state directory cannot be used");
    // From here on started no longer tells whether the configuration was read, which is why the
    // line above is printed first. Clearing it makes the final status -1, while the checks below
    // still run.
    started = false;
  }
  for (const auto& sd : ScanDirs().list) CheckScanDir(f, *sd, n);
  CheckOutbound(f);
  CheckNodelists(f);
  CheckLog(f);
  CheckSecrets(f);
  Out("ScanDirs: " + std::to_string(n.scanDirs) + ", mask groups: " + std::to_string(n.groups) +
      ", masks: " + std::to_string(n.masks) + ", actions: " + std::to_string(n.actions) +
      ", nodelists: " + std::to_string(NodeListSet().entries.size()));
  // Read only after the last check, so that it takes in the failures of start-up, recovery and all
  // the steps above.
  const unsigned problems = Failures().count;
  const std::string warned = f.warnings.empty() ? ""
                                                : " " + std::to_string(f.warnings.size()) +
                                                      (f.warnings.size() == 1 ? " warning." : " warnings.");
  Out((problems == 0 ? std::string("All is well.")
                     : std::to_string(problems) + (problems == 1 ? " problem." : " problems.")) +
      warned);
  // A failed start outranks the count: three missing directories give 1, but with an error in the
  // configuration as well the status is -1.
  const int status = !started ? -1 : problems == 0 ? 0 : 1;
  if (Run().json) WriteJson(f, n, status & 0xFF);
  return status;
}

#include "outbound/attached_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/ascii.h"
#include "core/config_reader.h"
#include "core/file_utils.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "outbound/outbound_settings.h"

namespace {

std::string_view SubjectOf(const cMSG& msg) {
  std::string_view s(msg.subject);
  return s.substr(0, std::min(s.size(), kSubjectLen));
}

bool HasControlByte(std::string_view name) {
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return true;
  }
  return false;
}

// The FileInbound: directory, empty when none is configured.
std::string FileInboundDir() { return OutboundCfg().fileInbound; }

// The directories a path in a subject may lie in, resolved now.
std::vector<std::string> AllowedDirs() {
  std::vector<std::string> dirs;
  const std::string inbound = FileInboundDir();
  if (!inbound.empty()) {
    std::string real = platform::RealPath(inbound);
    if (!real.empty()) dirs.push_back(std::move(real));
  }
  for (const std::string& d : AttachCfg().attachPaths) {
    std::string real = platform::RealPath(d);
    if (!real.empty()) dirs.push_back(std::move(real));
  }
  return dirs;
}

bool Inside(const std::string& path, const std::string& dir) {
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// The real location of a path: resolved itself when it exists, else its
// directory resolved and the file part added. Empty when neither resolves.
std::string RealLocation(const std::string& path) {
  std::string real = platform::RealPath(path);
  if (!real.empty()) return real;
  const std::string abs = platform::MakeAbsolute(path);
  const std::string dir = platform::RealPath(std::string(platform::DirPart(abs)));
  if (dir.empty()) return std::string();
  return platform::JoinPath(dir, platform::FilePart(abs));
}

bool PathAllowed(const std::string& path) {
  const std::string real = RealLocation(path);
  if (real.empty()) return false;
  for (const std::string& dir : AllowedDirs()) {
    if (Inside(real, dir)) return true;
  }
  return false;
}

// The file in FileInbound: that a bare name stands for; empty without it.
std::string InInbound(std::string_view name) {
  const std::string inbound = FileInboundDir();
  if (inbound.empty()) return std::string();
  return platform::ResolveName(platform::StripTrailingSlash(inbound), name);
}

// The target directory with its separator.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

bool IsDotName(std::string_view name) { return name.empty() || name == "." || name == ".."; }

// Logs a file that is not there; P is the resolved path, or the name when
// it resolved to nothing.
void LogNotFound(std::string_view name, const std::string& path) {
  Log().Level(102) << "   File not found: '" << (path.empty() ? Printable(name) : path) << "'" << '\n';
}

}  // namespace

int ForEachAttachName(std::string_view subject, const AttachVisitor& fn) {
  subject = subject.substr(0, std::min(subject.size(), kSubjectLen));
  size_t pos = subject.find_first_not_of(' ');
  if (pos == std::string_view::npos) return 0;
  while (pos != std::string_view::npos) {
    size_t end = subject.find(' ', pos);
    if (end == std::string_view::npos) end = subject.size();
    if (!fn(subject.substr(pos, end - pos))) return 0;
    pos = subject.find_first_not_of(' ', end);
  }
  return 1;
}

int ForEachAttach(const cMSG& msg, const AttachVisitor& fn) { return ForEachAttachName(SubjectOf(msg), fn); }

bool HasAttachNames(const cMSG& msg) { return SubjectOf(msg).find_first_not_of(' ') != std::string_view::npos; }

bool IsAttachPath(std::string_view name) { return name.find_first_of("\\:/") != std::string_view::npos; }

namespace {

// A path redirected into FileInbound:, or refused when redirect is off.
std::string OutsidePath(std::string_view name, bool redirect) {
  const std::string_view part = platform::FilePart(name);
  std::string redirected = redirect && !IsDotName(part) ? InInbound(part) : std::string();
  // Without FileInbound: there is nowhere to look, and the line says so
  // instead of naming an empty path.
  const char* what = redirect ? "', not used" : "', not listed";
  Log().Level(101) << "   Path of attached file is outside the allowed directories: '" << std::string(name)
                   << (redirected.empty() ? std::string(what) : "', looked for as '" + redirected + "'") << '\n';
  return redirected;
}

// The path where a name is looked for (empty: refused, logged), before the
// file itself is looked at.
std::string LookupPath(std::string_view name, bool redirect) {
  if (HasControlByte(name)) {
    Log().Level(101) << "   Attached file name with control characters ignored: '" << Printable(name) << "'" << '\n';
    return std::string();
  }
  if (!IsAttachPath(name)) return IsDotName(name) ? std::string() : InInbound(name);
  std::string path = platform::MakeAbsolute(platform::NormalizePath(name));
  if (PathAllowed(path)) return path;
  return OutsidePath(name, redirect);
}

}  // namespace

std::string ResolveAttach(std::string_view name, bool redirect) {
  std::string path = LookupPath(name, redirect);
  // A name in FileInbound: (a bare one, or one redirected there) is a link
  // as well as a path is: where it leads must be an allowed place too.
  if (path.empty() || PathAllowed(path)) return path;
  Log().Level(101) << "   Attached file '" << path << "' leads outside the allowed directories, not used" << '\n';
  return std::string();
}

AttachFile LocateAttach(std::string_view name, bool redirect) {
  AttachFile f;
  f.path = ResolveAttach(name, redirect);
  if (f.path.empty()) {
    f.state = AttachState::Refused;
    return f;
  }
  const platform::FileInfo info = platform::Stat(f.path);
  if (!info.exists) {
    f.state = AttachState::Missing;
  } else if (!S_ISREG(info.mode)) {
    // A directory (the mailer's temporary one), a device or a FIFO named
    // by a subject is never deleted, moved, copied or sent.
    Log().Level(101) << "   '" << f.path << "' is not a regular file, ignored" << '\n';
    f.state = AttachState::Refused;
  } else {
    f.state = AttachState::Regular;
    f.hidden = info.hidden;
  }
  return f;
}

int AttachesExist(const cMSG& msg) {
  const bool skipHidden = OutboundCfg().skipHiddenFiles;
  return ForEachAttach(msg, [&](std::string_view name) {
    const AttachFile f = LocateAttach(name);
    return f.state == AttachState::Regular && !(skipHidden && f.hidden);
  });
}

bool SumAttachSizes(const cMSG& msg, uint32_t& total) {
  uint32_t sum = 0;
  const int ok = ForEachAttach(msg, [&](std::string_view name) {
    // Only regular files are opened: opening a FIFO or a device named in a
    // subject could block the run.
    const AttachFile a = LocateAttach(name);
    if (a.state != AttachState::Regular) return true;
    const std::string& path = a.path;
    platform::File f = platform::Open(path, platform::OpenMode::Read);
    if (!f.IsOpen()) {
      if (errno == ENOENT) return true;
      Log().Level(100) << "   Unable to open file: '" << path << "', Errno: " << ErrnoText(errno) << '\n';
      return false;
    }
    const int64_t size = f.Size();
    if (size < 0) {
      Log().Level(100) << "   Unable to get size of file: '" << path << "', Errno: " << ErrnoText(errno) << '\n';
      return false;
    }
    sum += static_cast<uint32_t>(size);
    return true;
  });
  if (!ok) return false;
  total = sum;
  return true;
}

uint32_t AttachSize(const cMSG& msg) {
  uint32_t total = 0;
  return SumAttachSizes(msg, total) ? total : 0;
}

int DeleteAttaches(const cMSG& msg) {
  return ForEachAttach(msg, [](std::string_view name) {
    const AttachFile f = LocateAttach(name);
    if (f.state != AttachState::Regular) {
      if (f.state == AttachState::Missing) LogNotFound(name, f.path);
      return true;
    }
    if (!platform::RemoveFile(f.path)) {
      Log().Level(100) << "   Unable to delete: '" << f.path << "'" << Because(errno) << '\n';
      return false;
    }
    Log().Level(102) << "   Delete: '" << f.path << "'" << '\n';
    return true;
  });
}

int NewAttachSubject(std::string_view subject, std::string dir, std::string& out) {
  dir = WithSlash(std::move(dir));
  std::string s;
  const int ok = ForEachAttachName(subject, [&](std::string_view name) {
    s += dir;
    s += platform::FilePart(name);
    s += ' ';
    return true;
  });
  if (!ok) return 0;
  s.pop_back();
  if (s.size() >= kSubjectLen) {
    Log().Level(100) << "New subject too long. '" << Printable(s) << "'" << '\n';
    return 0;
  }
  out = std::move(s);
  return 1;
}

int ChangeAttachPath(cMSG& msg, const std::string& dir) {
  std::string subject;
  if (!NewAttachSubject(SubjectOf(msg), dir, subject)) return 0;
  msg.SetSubject(subject);
  return 1;
}

namespace {

// The n-th free name for a file part: "report.zip" gives "report.1.zip",
// "report.2.zip", ...; a name without an extension gets ".1", ".2", ...
std::string NumberedName(std::string_view part, int n) {
  if (n == 0) return std::string(part);
  const size_t dot = part.rfind('.');
  const std::string number = "." + std::to_string(n);
  if (dot == std::string_view::npos || dot == 0) return std::string(part) + number;
  return std::string(part.substr(0, dot)) + number + std::string(part.substr(dot));
}

constexpr int kMaxNumberedNames = 999;

enum class Placed { Done, Taken, Failed };

// Puts the file at target unless something is there already. A target that
// is the file itself, or a regular file with the same bytes, is the file
// already stored (a moved source is then removed).
Placed PlaceAt(const std::string& path, const std::string& target, bool move) {
  if (platform::SameFile(path, target)) return Placed::Done;
  if (SameContent(path, target)) {
    if (move && !platform::RemoveFile(path)) return Placed::Failed;
    return Placed::Done;
  }
  if (move ? MoveFileNoReplace(target, path) : CopyFileNoReplace(target, path)) return Placed::Done;
  return errno == EEXIST ? Placed::Taken : Placed::Failed;
}

// Moves or copies one file into d; the name it is stored under in stored.
bool TransferOne(const AttachFile& f, std::string_view part, const std::string& d, bool move, std::string& stored) {
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    stored = NumberedName(part, n);
    const Placed p = PlaceAt(f.path, platform::JoinPath(d, stored), move);
    if (p == Placed::Done) return true;
    if (p == Placed::Failed) return false;
  }
  return false;
}

// Moves or copies every named file into dir. An existing different file of
// the same name is never replaced: the file is stored under the next free
// numbered name (report.zip, report.1.zip, ...). storedNames gets, for each
// name of the subject, the file part it has in dir.
int TransferAttaches(const cMSG& msg, const std::string& dir, bool move, std::vector<std::string>& storedNames) {
  const std::string d = WithSlash(dir);
  storedNames.clear();
  return ForEachAttach(msg, [&](std::string_view name) {
    const std::string_view part = platform::FilePart(name);
    storedNames.emplace_back(part);
    const AttachFile f = LocateAttach(name);
    if (f.state != AttachState::Regular) {
      if (f.state == AttachState::Missing) LogNotFound(name, f.path);
      return true;
    }
    if (!TransferOne(f, part, d, move, storedNames.back())) {
      Log().Level(100) << (move ? "   Unable to move file '" : "   Unable to copy file '") << f.path << "' to " << d
                       << '\n';
      return false;
    }
    Log().Level(102) << (move ? "   Move: '" : "   Copy: '") << f.path << "' ==> " << d;
    if (storedNames.back() != part) Log() << " as '" << storedNames.back() << "'";
    Log() << '\n';
    return true;
  });
}

// The name the file would be stored under in d now: the first numbered name
// that is free or holds the file already; the plain name when none is.
std::string FreeNameFor(const AttachFile& f, std::string_view part, const std::string& d) {
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    std::string name = NumberedName(part, n);
    const std::string target = platform::JoinPath(d, name);
    if (!platform::Stat(target).exists || platform::SameFile(f.path, target) || SameContent(f.path, target))
      return name;
  }
  return std::string(part);
}

// The subject the message gets once its files are moved into dir under the
// names free there now.
int MovedSubject(const cMSG& msg, const std::string& dir, std::string& subject) {
  const std::string d = WithSlash(dir);
  std::string names;
  ForEachAttach(msg, [&](std::string_view name) {
    const std::string_view part = platform::FilePart(name);
    const AttachFile f = LocateAttach(name);
    names +=
        (names.empty() ? "" : " ") + (f.state == AttachState::Regular ? FreeNameFor(f, part, d) : std::string(part));
    return true;
  });
  return NewAttachSubject(names, dir, subject);
}

}  // namespace

int MoveAttaches(cMSG& msg, const std::string& dir) {
  std::string subject;
  if (!NewAttachSubject(SubjectOf(msg), dir, subject)) return 0;
  // A subject that would grow too long through the numbered names moves
  // nothing: the message must name its files where they are.
  if (!MovedSubject(msg, dir, subject)) return 0;
  std::vector<std::string> stored;
  if (!TransferAttaches(msg, dir, true, stored)) return 0;
  // The subject names every file as it is stored.
  std::string names;
  for (const std::string& part : stored) names += (names.empty() ? "" : " ") + part;
  if (!NewAttachSubject(names, dir, subject)) return 0;
  msg.SetSubject(subject);
  return 1;
}

int CopyAttaches(const cMSG& msg, const std::string& dir) {
  std::vector<std::string> stored;
  return TransferAttaches(msg, dir, false, stored);
}

// ---- AttachPath: -------------------------------------------------------------

AttachSettings& AttachCfg() {
  static AttachSettings settings;
  return settings;
}

void ResetAttachSettings() { AttachCfg() = AttachSettings(); }

int AttachPathHandler() {
  ConfigReader& r = Reader();
  const std::string dir = r.GetParameter();
  if (dir.empty()) {
    r.ConfigError("Missed parameter: Attach directory name.");
    return -1;
  }
  if (!DirExists(dir)) {
    r.ConfigError("Attach directory not found.");
    return -1;
  }
  AttachCfg().attachPaths.push_back(platform::StripTrailingSlash(platform::MakeAbsolute(platform::NormalizePath(dir))));
  return 0;
}

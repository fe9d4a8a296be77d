#include "outbound/attached_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/ascii.h"
#include "core/config_reader.h"
#include "core/file_utils.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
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

std::string ResolveAttach(std::string_view name) {
  if (HasControlByte(name)) {
    Log().Level(101) << "   Attached file name with control characters ignored: '" << Printable(name) << "'" << '\n';
    return std::string();
  }
  if (!IsAttachPath(name)) {
    if (IsDotName(name)) return std::string();
    return InInbound(name);
  }
  std::string path = platform::MakeAbsolute(platform::NormalizePath(name));
  if (PathAllowed(path)) return path;
  const std::string_view part = platform::FilePart(name);
  std::string redirected = IsDotName(part) ? std::string() : InInbound(part);
  // Without FileInbound: there is nowhere to look, and the line says so
  // instead of naming an empty path.
  Log().Level(101) << "   Path of attached file is outside the allowed directories: '" << std::string(name)
                   << (redirected.empty() ? std::string("', not used") : "', looked for as '" + redirected + "'")
                   << '\n';
  return redirected;
}

int AttachesExist(const cMSG& msg) {
  const bool skipHidden = OutboundCfg().skipHiddenFiles;
  return ForEachAttach(msg, [&](std::string_view name) {
    const std::string path = ResolveAttach(name);
    if (path.empty()) return false;
    const platform::FileInfo info = platform::Stat(path);
    if (!info.exists || !S_ISREG(info.mode)) return false;
    return !(skipHidden && info.hidden);
  });
}

bool SumAttachSizes(const cMSG& msg, uint32_t& total) {
  uint32_t sum = 0;
  const int ok = ForEachAttach(msg, [&](std::string_view name) {
    const std::string path = ResolveAttach(name);
    if (path.empty()) return true;
    // Only regular files are opened: opening a FIFO or a device named in a
    // subject could block the run.
    const platform::FileInfo info = platform::Stat(path);
    if (info.exists && !S_ISREG(info.mode)) return true;
    platform::File f = platform::Open(path, platform::OpenMode::Read);
    if (!f.IsOpen()) {
      if (errno == ENOENT) return true;
      Log().Level(100) << "   Unable to open file: '" << path << "', Errno: " << errno << '\n';
      return false;
    }
    const int64_t size = f.Size();
    if (size < 0) {
      Log().Level(100) << "   Unable to get size of file: '" << path << "', Errno: " << errno << '\n';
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
    const std::string path = ResolveAttach(name);
    if (path.empty() || !platform::Stat(path).exists) {
      LogNotFound(name, path);
      return true;
    }
    if (!platform::RemoveFile(path)) {
      Log().Level(100) << "   Unable to delete: '" << path << "'" << '\n';
      return false;
    }
    Log().Level(102) << "   Delete: '" << path << "'" << '\n';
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

// Moves or copies every named file into dir. A file already at its target
// (same device and inode) is left untouched: copying it onto itself would
// empty it.
int TransferAttaches(const cMSG& msg, const std::string& dir, bool move) {
  const std::string d = WithSlash(dir);
  return ForEachAttach(msg, [&](std::string_view name) {
    const std::string path = ResolveAttach(name);
    if (path.empty() || !platform::Stat(path).exists) {
      LogNotFound(name, path);
      return true;
    }
    const std::string target = platform::JoinPath(d, platform::FilePart(name));
    const bool same = platform::SameFile(path, target);
    const bool done = same || (move ? MoveFile(target, path) : CopyFile(target, path));
    if (!done) {
      Log().Level(100) << (move ? "   Unable to move file '" : "   Unable to copy file '") << path << "' to " << d
                       << '\n';
      return false;
    }
    Log().Level(102) << (move ? "   Move: '" : "   Copy: '") << path << "' ==> " << d << '\n';
    return true;
  });
}

}  // namespace

int MoveAttaches(cMSG& msg, const std::string& dir) {
  std::string subject;
  if (!NewAttachSubject(SubjectOf(msg), dir, subject)) return 0;
  if (!TransferAttaches(msg, dir, true)) return 0;
  msg.SetSubject(subject);
  return 1;
}

int CopyAttaches(const cMSG& msg, const std::string& dir) { return TransferAttaches(msg, dir, false); }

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

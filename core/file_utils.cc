// File utilities over the platform layer.
#include "core/file_utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/log_stream.h"
#include "core/platform.h"
#include "core/sys_error.h"

int DirExists(const std::string& path) {
  platform::FileInfo info = platform::Stat(platform::NormalizePath(path));
  if (!info.exists) {
    Log().Level(105) << "DirExists: stat return -1. Errno: " << ErrnoText(errno) << '\n';
    return 0;
  }
  if (!info.isDir) {
    Log().Level(105) << "DirExists: dd.st_mode:" << static_cast<unsigned>(info.mode) << '\n';
    return 0;
  }
  return 1;
}

// Dropping the 't' turns "wt" into "w", so that mode also takes the guarded branch below, while
// "a+t" becomes "a+" and goes to fopen.
StdioFile OpenWithPath(const std::string& path, std::string_view mode) {
  // Only the first 1023 characters of the path are used, for the directories as well as for the
  // file.
  std::string p = platform::NormalizePath(path.substr(0, 1023));
  std::string_view dir = platform::DirPart(p);
  if (!dir.empty()) platform::MakeDirs(std::string(dir));
  std::string m;
  for (char c : mode) {
    if (c != 't') m.push_back(c);
  }
  // A file created or truncated is never reached through a symbolic link.
  if (m == "w" || m == "wb") {
    platform::File f = platform::OpenForWriting(p, false);
    if (!f.IsOpen()) return StdioFile();
    FILE* stream = fdopen(f.fd(), m.c_str());
    // The stream owns the descriptor once fdopen has succeeded, so f must let go of it or it would
    // be closed twice. When fdopen fails, f keeps it and its destructor closes it.
    if (stream != nullptr) f.Release();
    return StdioFile(stream);
  }
  return StdioFile(fopen(p.c_str(), m.c_str()));
}

// An empty handle counts as closed, so a second call returns true. The ferror test catches a write
// that failed before this final flush, and fclose runs even after a failed flush so that the
// descriptor is not leaked.
bool CloseChecked(StdioFile& f) {
  if (!f) return true;
  bool ok = fflush(f.get()) == 0 && !ferror(f.get());
  // release() empties f first; otherwise its deleter would close the same stream again.
  ok = fclose(f.release()) == 0 && ok;
  return ok;
}

namespace {

// Copies the bytes of one open file into another; false on a read or write
// error.
bool CopyBytes(platform::File& in, platform::File& out) {
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = in.Read(buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!out.Write(buf.data(), static_cast<size_t>(n))) return false;
  }
}

}  // namespace

namespace {

// The copy under a temporary name beside the target, put in place by
// rename (replacing or not).
int CopyThroughTemp(const std::string& target, const std::string& source, bool replace) {
  std::string to = platform::NormalizePath(target);
  std::string from = platform::NormalizePath(source);
  if (platform::SameFile(to, from)) return 1;
  platform::File in = platform::Open(from, platform::OpenMode::Read);
  if (!in.IsOpen()) return 0;
  platform::FileInfo info = platform::Stat(from);
  // The temporary file goes into the target's own directory because a rename cannot cross file
  // systems.
  std::string dir(platform::DirPart(to));
  std::string tmp;
  platform::File out = platform::CreateTempFile(dir, ".bravik-copy-", tmp);
  if (!out.IsOpen()) return 0;
  // The data is synced before the rename, so the target name does not come to stand for contents
  // still waiting to be written.
  bool ok = CopyBytes(in, out) && out.Sync();
  ok = out.Close() && ok;
  // Like the system's file copy, the copy keeps the source's permissions and
  // times.
  if (ok) {
    // Mode and times are set while the file still has its temporary name, and after the last
    // write, which would otherwise move the modification time. Failures here do not fail the copy.
    platform::SetMode(tmp, info.mode);
    platform::SetFileTimes(tmp, info.atime, info.mtime);
    ok = replace ? platform::RenameReplace(tmp, to) : platform::RenameNoReplace(tmp, to);
  }
  if (!ok) {
    // Removing the temporary file can change errno, and MoveFileNoReplace's callers are promised
    // the reason of the failed step, such as EEXIST.
    int err = errno;
    platform::RemoveFile(tmp);
    errno = err;
    return 0;
  }
  return 1;
}

}  // namespace

int CopyFile(const std::string& target, const std::string& source) { return CopyThroughTemp(target, source, true); }

int CopyFileNoReplace(const std::string& target, const std::string& source) {
  return CopyThroughTemp(target, source, false);
}

int MoveFile(const std::string& target, const std::string& source) {
  std::string to = platform::NormalizePath(target);
  std::string from = platform::NormalizePath(source);
  if (platform::SameFile(to, from)) return 1;
  if (platform::RenameReplace(from, to)) return 1;
  // Any failed rename leads here, not just one across file systems. A missing source then fails
  // again when the copy tries to open it.
  if (!CopyFile(to, from)) return 0;
  return platform::RemoveFile(from) ? 1 : 0;
}

int MoveFileNoReplace(const std::string& target, const std::string& source) {
  std::string to = platform::NormalizePath(target);
  std::string from = platform::NormalizePath(source);
  if (platform::SameFile(to, from)) return 1;
  if (platform::RenameNoReplace(from, to)) return 1;
  // Only a move between file systems is worth a copy. An existing target (EEXIST) or any other
  // error ends the move with errno as the rename left it.
  if (errno != EXDEV) return 0;
  if (!CopyFileNoReplace(to, from)) return 0;
  return platform::RemoveFile(from) ? 1 : 0;
}

bool SameContent(const std::string& a, const std::string& b) {
  const platform::FileInfo x = platform::Stat(a), y = platform::Stat(b);
  if (!x.exists || !y.exists || !S_ISREG(x.mode) || !S_ISREG(y.mode) || x.size != y.size) return false;
  platform::File fa = platform::Open(a, platform::OpenMode::Read);
  platform::File fb = platform::Open(b, platform::OpenMode::Read);
  if (!fa.IsOpen() || !fb.IsOpen()) return false;
  std::vector<char> ba(65536), bb(65536);
  for (;;) {
    const ssize_t na = fa.Read(ba.data(), ba.size());
    // At the end of a, one more byte is asked of b, so a file that grew after the size check is
    // still told apart.
    if (na <= 0) return na == 0 && fb.Read(bb.data(), 1) == 0;
    // Read may return fewer bytes than asked for, so b must deliver exactly the na bytes that a
    // gave before the blocks are compared.
    if (!fb.ReadExact(bb.data(), static_cast<size_t>(na))) return false;
    if (!std::equal(ba.begin(), ba.begin() + na, bb.begin())) return false;
  }
}

int RunProgram(std::string_view commandLine) {
  constexpr size_t kMaxLine = 4095;
  constexpr size_t kMaxArgs = 199;
  std::string_view line = commandLine.substr(0, kMaxLine);
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size() && args.size() < kMaxArgs) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of the line leave start equal to i, so no empty argument is added. The
    // limit of 199 includes the program name.
    if (i > start) args.emplace_back(line.substr(start, i - start));
  }
  if (args.empty()) return -1;
  args[0] = platform::NormalizePath(args[0]);
  return platform::RunProcess(args);
}

// A sign, a blank or a decimal point makes the result 0. There is no limit on length, so a 1 does
// not promise that the value fits an integer type.
int IsNumber(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  return 1;
}

int IsHexNumber(std::string_view text) {
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return 0;
  }
  return 1;
}

// File, directory and rename services of the platform layer over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <random>

#include "core/ascii.h"
#include "core/platform.h"
#include "core/settings.h"

namespace platform {

// ---- Failure injection --------------------------------------------------------

namespace {

// The plan and the running totals it is compared with; one set serves the whole process, so the
// counts run across every File object.
struct FaultCounters {
  FaultPlan plan;
  int writes = 0;
  int renames = 0;
  int closes = 0;
};

FaultCounters& Faults() {
  static FaultCounters f;
  return f;
}

// The member pointers pick the operation. With a plan value of 3, calls one and two only count,
// the third sets errno and reports a failure, and the fourth passes again, so a plan fails one
// operation of a kind. A plan value of 0 returns before counting.
bool InjectFailure(int FaultPlan::*at, int FaultCounters::*count, int err) {
  FaultCounters& f = Faults();
  if (f.plan.*at == 0) return false;
  if (++(f.*count) != f.plan.*at) return false;
  errno = err;
  return true;
}

// Write and PWrite share this count and ask once per call, before the first byte goes out, so an
// injected failure leaves the file untouched.
bool FailWrite() { return InjectFailure(&FaultPlan::failWriteAt, &FaultCounters::writes, ENOSPC); }
// Shared by RenameNoReplace, RenameReplace and LinkUnnamedFile, so a plan's position counts all
// three together.
bool FailRename() { return InjectFailure(&FaultPlan::failRenameAt, &FaultCounters::renames, EIO); }

// Files made by a run as root in a directory of another user (the
// mailer's outbound, the tosser's netmail) become that user's, with the
// directory's group: the mailer and the later runs as that user can write
// them. The owner a new file of the directory gets.
bool OwnerOfNewFiles(const std::string& dir, uid_t& uid, gid_t& gid) {
  if (::geteuid() != 0) return false;
  struct stat st;
  // False leaves uid and gid unset, so callers may read them only after true. A directory owned by
  // root needs no change of owner, and an empty name stands for the current directory.
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || st.st_uid == 0) return false;
  uid = st.st_uid;
  gid = st.st_gid;
  return true;
}

// Gives the new file (or directory) at path, open as fd (-1: by path), to
// the owner of its directory when the run is root's.
void GiveFile(int fd, const std::string& path, uid_t uid, gid_t gid) {
  // The open or mkdir before this has already succeeded; errno is put back so that a refused
  // change of owner does not look like its failure.
  const int saved = errno;
  const int given = fd >= 0 ? ::fchown(fd, uid, gid) : ::lchown(path.c_str(), uid, gid);
  // A refusal (a file system without owners) leaves the file root's.
  if (given != 0) errno = saved;
  errno = saved;
}

void GiveToDirectoryOwner(int fd, const std::string& path) {
  uid_t uid;
  gid_t gid;
  // The trailing slash goes first so that for a new directory the owner is taken from its parent,
  // not from the directory itself.
  if (OwnerOfNewFiles(std::string(DirPart(StripTrailingSlash(path))), uid, gid)) GiveFile(fd, path, uid, gid);
}

// The owner the program's own files must have in the directory: this
// user, or as root the directory's owner (see OwnerOfNewFiles).
uid_t OwnerExpectedIn(const std::string& dir) {
  uid_t uid;
  gid_t gid;
  // When root cannot stat the directory, or root owns it, the answer falls back to root's own id.
  return OwnerOfNewFiles(dir, uid, gid) ? uid : ::geteuid();
}
// Counted by File::Close on an open file; the destructor and the move assignment close their
// descriptor without asking here.
bool FailClose() { return InjectFailure(&FaultPlan::failCloseAt, &FaultCounters::closes, EIO); }

}  // namespace

void ResetPlatform() {
  Faults() = FaultCounters{};
  SetClock(nullptr);
}

void SetFaultPlan(const FaultPlan& plan) {
  // The counters restart as well, so the positions in the new plan are counted from this call.
  Faults() = FaultCounters{};
  Faults().plan = plan;
}

// The live plan: a change made through the reference keeps the operations counted so far, unlike
// SetFaultPlan.
FaultPlan& CurrentFaultPlan() { return Faults().plan; }

// ---- File status ------------------------------------------------------------

namespace {

FileInfo FromStat(const struct stat& st, std::string_view name) {
  FileInfo info;
  info.exists = true;
  info.isDir = S_ISDIR(st.st_mode);
  info.hidden = !name.empty() && name[0] == '.';
  // Looks at the owner's write bit alone, which says nothing of whether this process may write;
  // IsWritable asks the kernel that.
  info.readOnly = (st.st_mode & S_IWUSR) == 0;
  info.size = static_cast<uint64_t>(st.st_size);
  info.mtime = st.st_mtime;
  info.atime = st.st_atime;
  info.mode = st.st_mode;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.uid = st.st_uid;
  return info;
}

}  // namespace

FileInfo Stat(const std::string& path) {
  struct stat st;
  // Links are followed, so a dangling link gives the same empty result as a missing file or a
  // directory that may not be searched.
  if (stat(path.c_str(), &st) != 0) return FileInfo{};
  return FromStat(st, FilePart(path));
}

namespace {

FileInfo StatSizeAt(int dir, const char* name) {
  // Only the size and the identity are asked for: a query of the times
  // makes the file system stamp the next write of the file with a finer
  // (and dearer) time.
  struct statx sx;
  if (statx(dir, name, 0, STATX_TYPE | STATX_SIZE | STATX_INO, &sx) != 0) {
    // ENOSYS alone means that statx itself is not there; another error is the answer for this
    // name.
    if (errno != ENOSYS) return FileInfo{};
    struct stat st;
    if (fstatat(dir, name, &st, 0) != 0) return FileInfo{};
    return FromStat(st, FilePart(name));
  }
  // The times, the mode, the owner and the hidden and readOnly flags keep their defaults on this
  // path, so callers may use only the type, size and identity.
  FileInfo info;
  info.exists = true;
  info.isDir = S_ISDIR(sx.stx_mode);
  info.size = sx.stx_size;
  // statx gives the device in two halves; joined, they compare equal to the st_dev that Stat
  // stores.
  info.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info.ino = sx.stx_ino;
  return info;
}

}  // namespace

FileInfo StatSize(const std::string& path) { return StatSizeAt(AT_FDCWD, path.c_str()); }

bool FileExists(const std::string& path) {
  FileInfo i = Stat(path);
  // Whatever is not a directory counts, a FIFO or a device too; callers that need a regular file
  // must check the mode or use OpenRegular.
  return i.exists && !i.isDir;
}

bool IsDirectory(const std::string& path) { return Stat(path).isDir; }
// access() judges by the real user id, not the effective one, and a readable directory passes as
// well.
bool IsReadable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }
bool IsWritable(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
  FileInfo x = Stat(a), y = Stat(b);
  // Two hard links, or a link and its target, are the same file; two missing paths are not.
  return x.exists && y.exists && x.dev == y.dev && x.ino == y.ino;
}

bool SetFileTimes(const std::string& path, time_t atime, time_t mtime) {
  struct timespec ts[2];
  ts[0].tv_sec = atime;
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = mtime;
  ts[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

// The mask drops the file type bits, so the mode field of a FileInfo can be passed as it is.
bool SetMode(const std::string& path, mode_t mode) { return chmod(path.c_str(), mode & 07777) == 0; }

// ---- Directories ------------------------------------------------------------

namespace {

bool Glob(std::string_view name, std::string_view pat) {
  // starP and starN remember the last star and where in the name its run ends; one pair is enough,
  // because letting an earlier star take more gains nothing once a later one has been reached.
  size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    // A star in the pattern is kept out of the literal comparison, so that a name holding '*' does
    // not use it up as a plain character.
    if (p < pat.size() && (pat[p] == '?' || (pat[p] != '*' && AsciiLower(pat[p]) == AsciiLower(name[n])))) {
      ++n;
      ++p;
    } else if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      // The star takes one more character and the rest is tried again. For "abab" against "*ab"
      // the pattern runs out at n = 2; the retry at n = 1 fails on 'b', and the one at n = 2
      // matches to the end.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // Stars left over have matched nothing; any other rest of the pattern means that the name was
  // too short.
  return p == pat.size();
}

// Reads the names of a directory (without "." and ".."); false when it
// cannot be read.
bool ReadNames(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes listings repeatable and settles which name
  // ResolveName finds first.
  std::sort(names.begin(), names.end());
  return true;
}

}  // namespace

// A pattern ending in ".*" also matches a name without any dot, as "*.*"
// matches every name on DOS-style systems.
bool MatchPattern(std::string_view name, std::string_view pattern) {
  if (Glob(name, pattern)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" && name.find('.') == std::string_view::npos) {
    // "README" against "R*.*" fails for want of a dot, then matches "R*".
    return Glob(name, pattern.substr(0, pattern.size() - 2));
  }
  return false;
}

bool ListDir(const std::string& dir, std::string_view pattern, std::vector<DirEntry>& out) {
  std::vector<std::string> names;
  if (!ReadNames(dir, names)) return false;
  for (auto& n : names) {
    if (!MatchPattern(n, pattern)) continue;
    DirEntry e;
    struct stat st;
    std::string full = JoinPath(dir, n);
    // Only a link costs a second query. A dangling link, or a file gone since the names were read,
    // stays in the list with an empty info, so callers must look at info.exists.
    if (lstat(full.c_str(), &st) == 0 && (!S_ISLNK(st.st_mode) || stat(full.c_str(), &st) == 0)) {
      e.info = FromStat(st, n);
    }
    // Moved last: the full path and FromStat above still needed the name. Entries are added to
    // out, which is not cleared.
    e.name = std::move(n);
    out.push_back(std::move(e));
  }
  return true;
}

bool ForEachFileName(const std::string& dir, std::string_view pattern,
                     const std::function<void(std::string_view)>& each) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = readdir(d)) {
    // The view points into the directory stream's own entry, so the callback must copy a name that
    // it wants to keep.
    std::string_view n = e->d_name;
    if (n.empty() || n[0] == '.' || !MatchPattern(n, pattern)) continue;
    // The type in the entry spares a stat for plain files. Links, and file systems that report no
    // type, are settled by stat, so a link to a regular file is passed on.
    if (e->d_type != DT_REG) {
      struct stat st;
      if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
      if (stat(JoinPath(dir, n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    each(n);
  }
  closedir(d);
  return true;
}

bool ListFileNames(const std::string& dir, std::string_view pattern, std::vector<std::string>& out) {
  if (!ForEachFileName(dir, pattern, [&out](std::string_view n) { out.emplace_back(n); })) return false;
  // Sorts the whole vector, including names the caller already had in it.
  std::sort(out.begin(), out.end());
  return true;
}

std::string ResolveName(const std::string& dir, std::string_view name) {
  std::string exact = JoinPath(dir, name);
  struct stat st;
  // lstat lets a dangling link count as present, and an exact name wins over a variant in other
  // case without reading the directory.
  if (lstat(exact.c_str(), &st) == 0) return exact;
  std::vector<std::string> names;
  if (ReadNames(dir, names)) {
    for (const auto& n : names) {
      // The names are in byte order, so with both "A.MSG" and "a.msg" present, a search for
      // "A.msg" gives "A.MSG".
      if (EqualNoCase(n, name)) return JoinPath(dir, n);
    }
  }
  // With no match the name comes back as asked for, so that a caller can create it.
  return exact;
}

std::string ResolvePath(const std::string& path) {
  std::string p = NormalizePath(path);
  std::string_view file = FilePart(p);
  // Only the last part of the path is matched without regard to case; the directories before it
  // must be spelled as they are on disk.
  if (file.empty() || file.size() == p.size()) return ResolveName(std::string(), p);
  std::string dir(p.substr(0, p.size() - file.size()));
  return ResolveName(dir, file);
}

bool MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) {
    GiveToDirectoryOwner(-1, path);
    return true;
  }
  // IsDirectory may change errno, so mkdir's reason is kept for the caller. A directory that was
  // already there counts as success and keeps its owner.
  int err = errno;
  if (IsDirectory(path)) return true;
  errno = err;
  return false;
}

bool MakeDirs(const std::string& path) {
  std::string p = StripTrailingSlash(path);
  if (p.empty() || IsDirectory(p)) return true;
  // Starting at 1 skips a leading slash: "/a/b/c" makes "/a" and "/a/b" here and the whole path
  // below. Failures on the way are not checked, since the last MakeDir then fails too.
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] == '/') MakeDir(p.substr(0, i));
  }
  return MakeDir(p);
}

bool RemoveDir(const std::string& path) { return rmdir(path.c_str()) == 0; }

// ---- Delete, rename ----------------------------------------------------------

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (FailRename()) return false;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These three say that the operation is not supported; anything else, such as EEXIST, is the
  // real answer and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot rename without replacing: a hard link fails on an
  // existing target just as well; the source name is removed afterwards.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  // The source name could not be removed: the new name is taken back so that the file does not
  // stay under both, and the first error is the one reported.
  if (unlink(from.c_str()) != 0) {
    int err = errno;
    unlink(to.c_str());
    errno = err;
    return false;
  }
  return true;
}

bool RenameReplace(const std::string& from, const std::string& to) {
  if (FailRename()) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

// ---- Files ------------------------------------------------------------------

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The descriptor has one owner at a time; without clearing the source, both destructors would
    // close the same number, which may by then belong to another file.
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  // The result of this close is lost; code that must know whether its data was accepted calls
  // Close itself.
  if (fd_ >= 0) ::close(fd_);
}

ssize_t File::Read(void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    // May return fewer than n bytes, and 0 at the end of the file; only an interrupted read is
    // repeated.
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool File::ReadExact(void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = Read(p, n);
    if (r <= 0) {
      // errno 0 tells a file that ended too early from a read error. In both cases the buffer may
      // be partly filled.
      if (r == 0) errno = 0;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool File::Write(const void* buf, size_t n) {
  if (FailWrite()) return false;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    // A write may take only part of the bytes, so the loop goes on with the rest; after a failure
    // the file may hold a first part of the data.
    ssize_t r = ::write(fd_, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool File::PRead(void* buf, size_t n, uint64_t offset) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    // The offset is passed with each call and the file's own position does not move, so this can
    // be mixed with Read and Seek.
    ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

bool File::PWrite(const void* buf, size_t n, uint64_t offset) {
  if (FailWrite()) return false;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

bool File::Seek(uint64_t offset) { return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0; }
int64_t File::Tell() { return ::lseek(fd_, 0, SEEK_CUR); }

int64_t File::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::Truncate(uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }
bool File::Sync() { return ::fsync(fd_) == 0; }

// Leaves out metadata that reading the data back does not need, such as the times; a changed size
// is still written.
bool File::DataSync() { return ::fdatasync(fd_) == 0; }

// The lock belongs to the open file description, so it conflicts even with a second open of the
// file in this process, and it goes when the last descriptor for it is closed.
bool File::TryLockWhole() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

bool File::LockWhole() {
  int r;
  while ((r = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return r == 0;
}

namespace {

std::string IdentityOf(const struct stat& st) {
  // Device, inode and modification time. The nanoseconds are not padded, so the text serves for
  // comparing and is not a decimal time.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

FileState StateFrom(const struct stat& st) {
  FileState s;
  s.known = true;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  s.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  s.size = static_cast<int64_t>(st.st_size);
  s.links = static_cast<uint64_t>(st.st_nlink);
  return s;
}

}  // namespace

FileState StateOf(const File& f) {
  struct stat st;
  return f.IsOpen() && ::fstat(f.fd(), &st) == 0 ? StateFrom(st) : FileState();
}

FileState StateAt(const std::string& path) {
  struct stat st;
  // lstat describes a link itself, while StateOf describes the file that was opened; a path
  // replaced by a link therefore shows another inode.
  return ::lstat(path.c_str(), &st) == 0 ? StateFrom(st) : FileState();
}

std::string FileIdentity(const File& f) {
  struct stat st;
  return f.IsOpen() && ::fstat(f.fd(), &st) == 0 ? IdentityOf(st) : std::string();
}

std::string FileIdentityAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? IdentityOf(st) : std::string();
}

bool SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A created or renamed entry is sure to survive a power loss only after its directory is synced;
  // syncing the file does not cover its name.
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool SyncFileSystem(const File& f) { return f.IsOpen() && ::syncfs(f.fd()) == 0; }

File OpenOwn(const std::string& path, bool create) {
  // O_EXCL makes sure that a new file really is new, O_NOFOLLOW refuses a link as the last part,
  // and O_NONBLOCK keeps a FIFO from holding the open.
  const int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  File f(::open(path.c_str(), flags, 0600));
  if (f.IsOpen() && create) GiveToDirectoryOwner(f.fd(), path);
  // The file was already there: it is opened without the creating flags and must pass the checks
  // below like any other.
  if (!f.IsOpen() && create && errno == EEXIST) f = File(::open(path.c_str(), flags & ~(O_CREAT | O_EXCL)));
  if (!f.IsOpen()) return f;
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return File();
  // Must come after the change of owner above: as root, a file just made would still be root's and
  // fail against the directory's owner.
  if (!S_ISREG(st.st_mode) || st.st_uid != OwnerExpectedIn(std::string(DirPart(path)))) {
    f.Close();
    // Set after Close, which may change errno: EPERM for a wrong owner, EINVAL for something that
    // is not a regular file.
    errno = S_ISREG(st.st_mode) ? EPERM : EINVAL;
    return File();
  }
  return f;
}

bool MakeOwnDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0)
    GiveToDirectoryOwner(-1, path);
  else if (errno != EEXIST)
    return false;
  struct stat st;
  // lstat, so that a link to a directory is refused with ENOTDIR.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  // 022 are the write bits of group and others; a directory that was already there must pass this
  // as well.
  if (st.st_uid != OwnerExpectedIn(std::string(DirPart(StripTrailingSlash(path)))) || (st.st_mode & 022) != 0) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool File::Close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  // Cleared before the close, so that neither a second Close nor the destructor closes the number
  // again; Close on a closed File is true.
  fd_ = -1;
  bool ok = ::close(fd) == 0;
  // The real close has been done by now, so an injected failure does not leak the descriptor.
  if (FailClose()) ok = false;
  return ok;
}

File Open(const std::string& path, OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::ReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
  }
  // Whether the open makes the file (see GiveToDirectoryOwner).
  const bool creates = (flags & O_CREAT) && ((flags & O_EXCL) || ::geteuid() != 0 || ::access(path.c_str(), F_OK) != 0);
  File f(::open(path.c_str(), flags, 0666));
  // For a user other than root `creates` may be true for an existing file, which changes nothing,
  // because OwnerOfNewFiles then declines.
  if (f.IsOpen() && creates) GiveToDirectoryOwner(f.fd(), path);
  return f;
}

namespace {

// An open descriptor checked to be a regular file and made blocking again;
// the result is not open (errno set) when it is something else.
File RegularOnly(int fd) {
  File f(fd);
  if (!f.IsOpen()) return f;
  struct stat st;
  if (::fstat(fd, &st) != 0) return File();
  if (!S_ISREG(st.st_mode)) {
    f.Close();
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return f;
  }
  // O_NONBLOCK was needed only to get past the open of a FIFO; later reads and writes should wait
  // as usual.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return File();
  return f;
}

}  // namespace

namespace {

File OpenToReadAt(int dir, const char* name) {
  // Refused for a file of another owner: from then on files are opened
  // without it, one call each.
  static bool noAtimeRefused = false;
  if (!noAtimeRefused) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOATIME);
    // EPERM alone leads to the second open; success and other errors are final, and a negative fd
    // makes a File that is not open.
    if (fd >= 0 || errno != EPERM) return File(fd);
    noAtimeRefused = true;
  }
  return File(::openat(dir, name, O_RDONLY | O_CLOEXEC));
}

}  // namespace

File OpenToRead(const std::string& path) { return OpenToReadAt(AT_FDCWD, path.c_str()); }

// An O_PATH descriptor only serves as the starting point for the functions ending in In; it cannot
// be read or synced. Names looked up from it stay in this directory even if it is renamed.
File OpenDirectory(const std::string& path) { return File(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); }

File OpenToReadIn(const File& dir, const std::string& name) { return OpenToReadAt(dir.fd(), name.c_str()); }

FileInfo StatSizeIn(const File& dir, const std::string& name) { return StatSizeAt(dir.fd(), name.c_str()); }

bool RemoveFileIn(const File& dir, const std::string& name) { return ::unlinkat(dir.fd(), name.c_str(), 0) == 0; }

File OpenRegular(const std::string& path) {
  return RegularOnly(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

File OpenForWriting(const std::string& path, bool append) {
  // O_TRUNC is left out on purpose: the file is emptied below, once RegularOnly has accepted it.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0);
  const bool creates = ::geteuid() == 0 && ::access(path.c_str(), F_OK) != 0;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd >= 0 && creates) GiveToDirectoryOwner(fd, path);
  // A FIFO without a reader answers ENXIO to a non-blocking open.
  if (fd < 0 && errno == ENXIO) errno = EINVAL;
  File f = RegularOnly(fd);
  if (f.IsOpen() && !append && !f.Truncate(0)) return File();
  return f;
}

std::string MakePrivateDir(std::string_view prefix) {
  std::string base;
  if (!GetEnv("TMPDIR", base) || base.empty()) base = "/tmp";
  std::string tmpl = JoinPath(base, std::string(prefix) + "XXXXXX");
  // mkdtemp replaces the six X in place, so tmpl then holds the real name; the directory is open
  // to its owner only.
  if (::mkdtemp(tmpl.data()) == nullptr) return std::string();
  return tmpl;
}

bool ReadFile(const std::string& path, std::string& out) {
  File f = OpenRegular(path);
  if (!f.IsOpen()) return false;
  // Cleared only once the file is open, so a failed open leaves out as it was; after a read error
  // it holds the part read so far.
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t r = f.Read(buf, sizeof buf);
    if (r < 0) return false;
    if (r == 0) return true;
    out.append(buf, static_cast<size_t>(r));
  }
}

File CreateTempFile(const std::string& dir, std::string_view prefix, std::string& path) {
  // The process id is mixed in so that two runs started in the same second do not go through the
  // same names.
  static std::mt19937_64 rng(static_cast<uint64_t>(::time(nullptr)) ^ (static_cast<uint64_t>(::getpid()) << 20));
  File f;
  for (int tries = 0; tries < 16; ++tries) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, "%08llx.tmp", static_cast<unsigned long long>(rng() & 0xffffffffULL));
    path = JoinPath(dir, std::string(prefix) + suffix);
    f = Open(path, OpenMode::CreateNew);
    // Only a name already taken is worth another try. path holds the last name tried, even when
    // the result is not open.
    if (f.IsOpen() || errno != EEXIST) break;
  }
  return f;
}

File CreateUnnamedFile(const std::string& dir) { return CreateUnnamedFile(dir, OwnerOfNewFilesIn(dir)); }

NewFileOwner OwnerOfNewFilesIn(const std::string& dir) {
  NewFileOwner o;
  // Callers making many files in one directory can ask once and pass the answer to each
  // CreateUnnamedFile.
  o.give = OwnerOfNewFiles(dir.empty() ? "." : dir, o.uid, o.gid);
  return o;
}

File CreateUnnamedFile(const std::string& dir, const NewFileOwner& owner) {
#ifdef O_TMPFILE
  // The file has no name and vanishes with its last descriptor unless LinkUnnamedFile gives it
  // one.
  File f(::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (f.IsOpen() && owner.give) GiveFile(f.fd(), dir, owner.uid, owner.gid);
  return f;
#else
  (void)dir;
  (void)owner;
  errno = EOPNOTSUPP;
  return File();
#endif
}

bool LinkUnnamedFile(const File& f, const std::string& path) {
  if (FailRename()) return false;
  // The file itself is linked where the kernel lets the file's opener do
  // that (Linux 6.10 on); before, AT_EMPTY_PATH needs a privilege a mailer
  // does not run with, and the file's entry under /proc names it instead.
  static bool emptyPathRefused = false;
  if (!emptyPathRefused) {
    if (linkat(f.fd(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    // These errors can mean that this way of linking is refused; others, such as EEXIST for a
    // taken name, are final. An existing target is never replaced.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
    emptyPathRefused = true;
  }
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", f.fd());
  // The entry under /proc is a symbolic link, so it has to be followed to link the file behind it.
  if (linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc the ENOENT would read like a missing target directory; ENOSYS keeps the two
  // apart.
  if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) errno = ENOSYS;
  return false;
}

DirWatch& DirWatch::operator=(DirWatch&& o) noexcept {
  if (this != &o) {
    Stop();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

DirWatch::~DirWatch() { Stop(); }

void DirWatch::Stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool DirWatch::Start(const std::string& dir) {
  Stop();
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  // Names created in the directory and names renamed into it are both reported, so a file written
  // elsewhere and moved in is seen too.
  if (inotify_add_watch(fd, dir.empty() ? "." : dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  fd_ = fd;
  return true;
}

bool DirWatch::Drain(const std::function<void(std::string_view)>& seen) {
  if (fd_ < 0) return false;
  alignas(struct inotify_event) char buf[16384];
  bool whole = true;
  for (;;) {
    ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      // EAGAIN means that the queue is empty, the normal end. False tells the caller that names
      // may have been missed and the directory has to be listed again.
      return whole && errno == EAGAIN;
    }
    if (r == 0) return whole;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= r;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      // The queue overflowed or the watch has ended; names still in the buffer are passed on, but
      // the result stays false.
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) whole = false;
      if (e->len > 0) seen(std::string_view(e->name));
      // len counts the zero bytes that pad the name, so it leads to the next event, while the view
      // above stops at the first zero.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
    // A read that did not fill the buffer took all there was; a name added
    // from now on is one the caller could not have known of anyway.
    if (static_cast<size_t>(r) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) return whole;
  }
}

bool WriteFileAtomic(const std::string& path, std::string_view data) {
  std::string dir(DirPart(path));
  std::string tmp;
  // Made in the target's own directory, since a rename works only within one file system.
  File f = CreateTempFile(dir, ".bravik-", tmp);
  if (!f.IsOpen()) return false;
  // The data is synced before the rename; otherwise a crash could leave the new name on a file
  // whose contents never reached the disk.
  bool ok = f.Write(data) && f.Sync();
  // Close stands first so that it runs even after a failed write.
  ok = f.Close() && ok;
  if (ok) ok = RenameReplace(tmp, path);
  if (!ok) {
    int err = errno;
    unlink(tmp.c_str());
    errno = err;
  }
  return ok;
}

// ---- Text files ----------------------------------------------------------------

bool TextReader::Open(const std::string& path) {
  file_ = platform::OpenRegular(path);
  buf_.clear();
  pos_ = 0;
  eof_ = false;
  error_ = false;
  return file_.IsOpen();
}

bool TextReader::Fill() {
  if (eof_ || error_) return false;
  // Drops what was read and moves the rest to the front, so an index into buf_ from before the
  // call no longer holds; pos_ is the one that is adjusted.
  buf_.erase(0, pos_);
  pos_ = 0;
  char tmp[65536];
  ssize_t r = file_.Read(tmp, sizeof tmp);
  if (r < 0) {
    error_ = true;
    return false;
  }
  if (r == 0) {
    eof_ = true;
    return false;
  }
  buf_.append(tmp, static_cast<size_t>(r));
  return true;
}

bool TextReader::ReadLine(std::string& line, size_t maxLen) {
  line.clear();
  bool any = false;
  // A longer line is not dropped: with maxLen 1023, a line of 1500 characters comes as 1023 and,
  // on the next call, 477.
  while (line.size() < maxLen) {
    if (pos_ >= buf_.size() && !Fill()) break;
    char c = buf_[pos_];
    if (c == '\r') {
      // Text mode: a CR directly before the LF is not part of the line. The
      // LF may still be in the file.
      if (pos_ + 1 >= buf_.size()) Fill();
      // Fill kept the CR at pos_, so its neighbour can be checked now. A CR without an LF behind
      // it stays in the line as text.
      if (pos_ + 1 < buf_.size() && buf_[pos_ + 1] == '\n') {
        ++pos_;
        continue;
      }
    }
    ++pos_;
    any = true;
    if (c == '\n') return true;
    line.push_back(c);
  }
  // A last line without a newline still counts; false means that nothing was left to read, or that
  // reading failed at once, which Error() tells.
  return any;
}

bool IsLockedByOther(int fd, bool forWrite) {
  struct flock fl {};
  fl.l_type = forWrite ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  // F_GETLK reports fcntl locks held by other processes, not this process's own and not those of
  // flock. A length of 0 covers the file to its end, and a failed query counts as not locked.
  if (fcntl(fd, F_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// An flock lock, as in File::TryLockWhole, for callers that hold a bare descriptor;
// IsLockedByOther does not see it.
bool TryHoldFile(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace platform

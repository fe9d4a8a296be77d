// The platform layer: every file, directory, time and process service the
// program uses. The program's formats were laid out for DOS-style systems
// (backslash paths, case-blind names, attributes, a rename that refuses an
// existing target); this layer maps them onto POSIX. No other file calls
// POSIX file functions directly.
#ifndef BRAVIK_CORE_PLATFORM_H_
#define BRAVIK_CORE_PLATFORM_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- Paths -----------------------------------------------------------------

// A path as the program uses it: every '\' becomes '/'.
std::string NormalizePath(std::string_view path);
// Absolute: begins with '/' (or '\'). A drive prefix "C:" has no meaning.
bool IsAbsolute(std::string_view path);
// The file part: what follows the last '/', '\' or ':'.
std::string_view FilePart(std::string_view path);
// The directory part: everything before the last '/' or '\' (without it),
// empty when there is none.
std::string_view DirPart(std::string_view path);
// dir + '/' + name, without doubling a separator; an empty dir gives name.
std::string JoinPath(std::string_view dir, std::string_view name);
// Makes a path absolute against the current directory (no symlink
// resolution); '.' and '..' components are folded.
std::string MakeAbsolute(std::string_view path);
// Resolves '.', '..' and symbolic links of an existing path; empty when the
// path does not exist.
std::string RealPath(std::string_view path);
// Removes trailing separators (but keeps a lone "/").
std::string StripTrailingSlash(std::string_view path);

// ---- File status ------------------------------------------------------------

struct FileInfo {
  bool exists = false;
  bool isDir = false;
  bool hidden = false;    // name begins with '.'
  bool readOnly = false;  // owner write bit clear
  uint64_t size = 0;
  time_t mtime = 0;
  time_t atime = 0;
  mode_t mode = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t uid = 0;  // the owner (Stat only)
};

// Status of a path; exists == false and errno set when it cannot be read.
FileInfo Stat(const std::string& path);
// Whether the file exists, its size, device and inode only (the rest of
// the result is not filled in).
FileInfo StatSize(const std::string& path);
bool FileExists(const std::string& path);  // exists and is not a directory
bool IsDirectory(const std::string& path);
bool IsReadable(const std::string& path);
bool IsWritable(const std::string& path);
bool SameFile(const std::string& a, const std::string& b);  // device and inode
bool SetFileTimes(const std::string& path, time_t atime, time_t mtime);
bool SetMode(const std::string& path, mode_t mode);  // permission bits

// ---- Directories ------------------------------------------------------------

struct DirEntry {
  std::string name;  // as it is on disk
  FileInfo info;
};

// Lists the entries of a directory whose names match a wildcard pattern
// ('*' and '?', compared without regard to case: "*.MSG" finds "1.msg"; a
// pattern ending in ".*" also finds names without a dot, so "*.*" lists
// everything). '.' and '..' are never listed. The entries come sorted by
// name; a symbolic link shows its target's status. Returns false when the
// directory cannot be read.
bool ListDir(const std::string& dir, std::string_view pattern, std::vector<DirEntry>& out);
// The same listing of names only, for a directory of many files: the type
// the directory itself records is trusted, so a regular file costs no
// status call (a symbolic link or an unknown type is still looked at).
// Hidden names, directories and dangling links are left out.
bool ListFileNames(const std::string& dir, std::string_view pattern, std::vector<std::string>& out);
// The same names handed to `each` one at a time in the order the directory
// keeps them, unsorted and never held together: a directory of a million
// messages costs no list of a million names.
bool ForEachFileName(const std::string& dir, std::string_view pattern,
                     const std::function<void(std::string_view)>& each);
// Case-blind wildcard test used by ListDir.
bool MatchPattern(std::string_view name, std::string_view pattern);

// Resolves a computed name inside a directory: the exact name when it exists,
// else the first entry (in name order) that matches it without regard to
// case, else the name as given. Returns the full path.
std::string ResolveName(const std::string& dir, std::string_view name);
// The same for a full path: resolves its file part in its directory.
std::string ResolvePath(const std::string& path);

bool MakeDir(const std::string& path);   // one level; true if it exists afterwards
bool MakeDirs(const std::string& path);  // every missing level
bool RemoveDir(const std::string& path);

// ---- Delete, rename ----------------------------------------------------------

bool RemoveFile(const std::string& path);
// Refuses an existing target (EEXIST): renameat2 RENAME_NOREPLACE, falling
// back to link + unlink where the file system has no such rename.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Replaces an existing target atomically (POSIX rename).
bool RenameReplace(const std::string& from, const std::string& to);

// ---- Files ------------------------------------------------------------------

// An open file descriptor with checked operations. Moves, never copies;
// closes on destruction (a close error there is lost: call Close() where it
// matters).
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives up the descriptor (to a stdio stream, say) without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Reads up to n bytes; returns bytes read, -1 on error.
  ssize_t Read(void* buf, size_t n);
  // Reads exactly n bytes; false on error or short read.
  bool ReadExact(void* buf, size_t n);
  // Writes all n bytes; false on any error (short writes are retried).
  bool Write(const void* buf, size_t n);
  bool Write(std::string_view s) { return Write(s.data(), s.size()); }
  bool PRead(void* buf, size_t n, uint64_t offset);  // exactly n bytes
  bool PWrite(const void* buf, size_t n, uint64_t offset);
  bool Seek(uint64_t offset);
  int64_t Tell();
  int64_t Size();
  bool Truncate(uint64_t size);
  bool Sync();
  // fdatasync: the data and the size, not the times.
  bool DataSync();
  // An flock of the whole file, not waited for: false (EWOULDBLOCK) while
  // another open file holds it. Goes with the last descriptor.
  bool TryLockWhole();
  // The same, waited for.
  bool LockWhole();
  // Closes; false when close reports an error (a failed write-back).
  bool Close();

 private:
  int fd_ = -1;
};

enum class OpenMode {
  Read,             // O_RDONLY
  ReadWrite,        // O_RDWR, must exist
  CreateTruncate,   // O_WRONLY|O_CREAT|O_TRUNC
  CreateNew,        // O_RDWR|O_CREAT|O_EXCL: fails with EEXIST when it exists
  Append,           // O_WRONLY|O_CREAT|O_APPEND
  ReadWriteCreate,  // O_RDWR|O_CREAT
};

// Opens a file; the result is not open on failure (errno set).
File Open(const std::string& path, OpenMode mode);
// Opens for reading without changing the file's access time (where the
// file is the caller's own): a message read on its way out is no reason
// for a write to the disk.
File OpenToRead(const std::string& path);
// A directory held for naming the files in it without walking its path
// again (O_PATH: it cannot be read through), and the calls that take it:
// OpenToRead, StatSize and RemoveFile of a name in it.
File OpenDirectory(const std::string& path);
FileInfo StatSizeIn(const File& dir, const std::string& name);
File OpenToReadIn(const File& dir, const std::string& name);
bool RemoveFileIn(const File& dir, const std::string& name);
// Opens for reading only a regular file: a FIFO, a device or a directory is
// refused at once (errno EINVAL, or EISDIR for a directory) and never waited
// for. Configuration files, templates and nodelists are read this way.
File OpenRegular(const std::string& path);
// Opens a file for writing as the actions do (truncated, or appended to),
// never through a symbolic link: a link as the last component, dangling or
// not, is refused (errno ELOOP), and so is anything but a regular file
// (EINVAL; a FIFO is not waited for). A missing file is created.
File OpenForWriting(const std::string& path, bool append);
// Creates a new directory that only this user can enter, of a unique name
// ("<prefix>XXXXXX") in $TMPDIR or /tmp; its path, or empty (errno set).
std::string MakePrivateDir(std::string_view prefix);

// A file's identity for telling it from every other file that has or had
// the same name or inode: "<dev>:<ino>:<mtime s>.<mtime ns>"; empty when it
// cannot be read. A file written once and not again keeps it.
std::string FileIdentity(const File& f);
std::string FileIdentityAt(const std::string& path);
// The same identity with the file's size and its count of names, from one
// status call: what a reader compares before and after reading a file to
// see a writer at work, and whether the file still has a name.
struct FileState {
  bool known = false;  // false when the status could not be read
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  int64_t size = -1;
  uint64_t links = 0;
  // The same file, not written since (the identity above, size aside).
  bool SameIdentity(const FileState& o) const {
    return known && o.known && dev == o.dev && ino == o.ino && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec;
  }
};
FileState StateOf(const File& f);
FileState StateAt(const std::string& path);  // not through a symbolic link

// Opens one of the program's own files for reading and writing (created
// 0600 when `create`): never through a symbolic link (ELOOP), and only a
// regular file owned by the running user (EINVAL, EPERM otherwise).
File OpenOwn(const std::string& path, bool create);
// Makes a directory only this user may write (0700; one that exists must be
// a real directory owned by the user that group and others cannot write);
// false with errno (ENOTDIR, EPERM) otherwise.
bool MakeOwnDir(const std::string& path);
// fsync of a directory: the names created, renamed and removed in it are
// on disk once it returns.
bool SyncDirectory(const std::string& dir);
// syncfs: everything written to the file system that holds f is on disk.
bool SyncFileSystem(const File& f);

// Whole-file helpers (binary).
bool ReadFile(const std::string& path, std::string& out);
// Writes a file under a temporary name in the same directory, syncs it and
// renames it over the target: the target is always the old or the new file.
bool WriteFileAtomic(const std::string& path, std::string_view data);
// Creates and opens (read and write) a new file of a unique name in dir:
// the prefix, 8 hexadecimal digits and ".tmp". The file did not exist
// before (O_EXCL), so no other process and no planted link shares it. path
// is the name (on failure the last name tried); the file is not open when
// it could not be created (errno says why).
File CreateTempFile(const std::string& dir, std::string_view prefix, std::string& path);

// A new file without a name in dir (Linux O_TMPFILE), open for writing:
// nothing of it is seen in the directory until LinkUnnamedFile names it,
// and a process killed before that leaves nothing behind. Not open where
// the file system has no such files (errno says why).
File CreateUnnamedFile(const std::string& dir);
// Whom the new files of a directory go to (a run as root gives them to the
// directory's owner), found once for many new files of it.
struct NewFileOwner {
  bool give = false;  // false: the files stay the running user's
  uid_t uid = 0;
  gid_t gid = 0;
};
NewFileOwner OwnerOfNewFilesIn(const std::string& dir);
File CreateUnnamedFile(const std::string& dir, const NewFileOwner& owner);
// Gives an unnamed file its name; refuses an existing target (EEXIST), as
// RenameNoReplace does, and counts as a rename for the fault plan. ENOSYS
// when the name cannot be given this way at all (no /proc): write the file
// under a temporary name instead.
bool LinkUnnamedFile(const File& f, const std::string& path);

// The names other processes add to a directory (created, or moved in),
// told by the kernel (Linux inotify), for a writer that must know every
// name in a directory without listing it again for each file it adds.
class DirWatch {
 public:
  DirWatch() = default;
  DirWatch(DirWatch&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DirWatch& operator=(DirWatch&& o) noexcept;
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;
  ~DirWatch();

  // Watches dir from now on; false (errno set) when the kernel cannot, for
  // example when the user's watches are used up.
  bool Start(const std::string& dir);
  bool Active() const { return fd_ >= 0; }
  // Calls seen(name) for each name added since the last call, without
  // waiting. False when the kernel dropped names (its queue overflowed, or
  // the directory went away): list the directory again.
  bool Drain(const std::function<void(std::string_view)>& seen);
  void Stop();

 private:
  int fd_ = -1;
};

// A text file read line by line; a CR directly before the LF is dropped, as
// text mode on DOS-style systems does. Lines longer than maxLen are returned
// in pieces of maxLen characters (the rest comes as the next line).
class TextReader {
 public:
  bool Open(const std::string& path);
  // Reads the next line without its line end; false at end of file or error.
  bool ReadLine(std::string& line, size_t maxLen = 1023);
  bool Error() const { return error_; }
  bool IsOpen() const { return file_.IsOpen(); }
  void Close() { file_.Close(); }

 private:
  bool Fill();
  File file_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

// Tests whether another process holds a conflicting fcntl lock on the file.
bool IsLockedByOther(int fd, bool forWrite);
// Takes the whole-file lock that copies of this program hold on a message
// while they work on it; false (errno EWOULDBLOCK) when another open file
// holds it. Released when the file is closed.
bool TryHoldFile(int fd);
// Closes a descriptor of a file already removed from its directory on a
// thread of its own (the last close frees the file, which takes longer than
// anything else in deleting it); its lock goes with the close, a little
// later. Nothing that was written through it is waited for.
void CloseRemovedLater(File f);

// ---- Processes ---------------------------------------------------------------

// Starts a program with an argument vector (argv[0] is the program), searching
// PATH (separator ':') when the name holds no '/'. Waits for it and returns
// its exit status (128 + the signal number when a signal ended it), or -1
// when it could not be started (errno says why).
int RunProcess(const std::vector<std::string>& argv);

// This process's id, and a text that names this process alone (its id and
// a random part: another process that gets the same id later has another).
int ProcessId();
// Whether the program runs as root: its new files in a directory of another
// user then get that directory's owner and group.
bool RunsAsRoot();
const std::string& ProcessToken();

// The value of an environment variable; false when it is not set.
bool GetEnv(const std::string& name, std::string& value);

// ---- Time --------------------------------------------------------------------

// The clock. Tests replace it with a fixed time; nullptr restores the system
// clock.
time_t Now();
void SetClock(std::function<time_t()> clock);
// Seconds on a clock that never goes back, for how long a run took.
double SteadySeconds();

// Local time through localtime_r / mktime; TZ is read by tzset().
struct tm LocalTime(time_t t);
void InitTimeZone();

// Whether standard output is a terminal (the progress line is shown there
// only).
bool StdoutIsTerminal();

// ---- Failure injection (tests) -------------------------------------------------

// When set, the Nth call (counting from 1) of a write, rename or close in this
// layer fails with errno = ENOSPC (writes) or EIO; 0 turns it off.
struct FaultPlan {
  int failWriteAt = 0;
  int failRenameAt = 0;
  int failCloseAt = 0;
};
void SetFaultPlan(const FaultPlan& plan);
// No fault plan and the real clock again (ResetAllState).
void ResetPlatform();
FaultPlan& CurrentFaultPlan();

}  // namespace platform

#endif  // BRAVIK_CORE_PLATFORM_H_

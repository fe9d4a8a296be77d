// The nodelist index file: rebuild test, compile, load.
#include "address/nodelist.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "address/nodelist_compile.h"
#include "core/byte_order.h"
#include "core/log_stream.h"
#include "core/mapped_file.h"
#include "core/platform.h"
#include "core/settings.h"

namespace {

// Check points of the nodelist index.
enum : uint32_t {
  // LoadIndex stores one of these in CheckPoint before each phase, so the variable names the phase
  // entered last.
  kCheckIndexIsCurrent = 2201,
  kCheckCompileIndex = 2202,
  kCheckLoadIndex = 2203,
};

// Lines are read in pieces of at most this many characters.
constexpr size_t kMaxNodelistLine = 509;

void LogLine(unsigned level, const std::string& text) { Log().Level(level) << text << '\n'; }

}  // namespace

void ResetNodeLists() { NodeListSet().Reset(); }

const std::string& IndexFileName() { return Cfg().indexFile; }

NodeLists& NodeListSet() {
  static NodeLists nodeLists;
  return nodeLists;
}

void NodeLists::Reset() {
  entries.clear();
  tree.Clear();
  maxAgeSet = false;
  maxAge = 0;
  checkingOff = false;
}

// ---- Age test -------------------------------------------------------------------

void NodeLists::AgeTest(const NodelistEntry& entry, bool rebuildTest) {
  // Once checking is off, later entries are neither tested nor logged, so the warning appears once
  // until Reset, even when a rebuild tests the entries again.
  if (!maxAgeSet || checkingOff) return;
  const int64_t now = static_cast<int64_t>(platform::Now());
  int64_t age = now - static_cast<int64_t>(entry.mtime);
  if (age < 0) age = 0;  // a file time in the future is a fresh list
  // An age equal to the limit still passes: with maxAge 86400, an age of 86401 is the first to
  // turn checking off.
  if (age <= static_cast<int64_t>(maxAge)) return;
  LogLine(102, "Nodelist '" + entry.path + "' too old.");
  LogLine(102, "Checking existance in nodelists turned off.");
  checkingOff = true;
  if (rebuildTest) {
    Log().Level(105) << "Time  : " << static_cast<long long>(now) << '\n';
    Log().Level(105) << "NTime : " << entry.mtime << '\n';
  }
  Log().Level(105) << "Age   : " << static_cast<long long>(age) << '\n';
  Log().Level(105) << "MaxAge: " << maxAge << '\n';
}

// ---- Rebuild test ---------------------------------------------------------------

bool NodeLists::IndexIsCurrent() {
  platform::File f;
  return OpenCurrentIndex(f);
}

bool NodeLists::OpenCurrentIndex(platform::File& f) {
  const std::string& name = IndexFileName();
  f = platform::Open(name, platform::OpenMode::ReadWrite);
  if (!f.IsOpen()) {
    if (errno == ENOENT) {
      LogLine(102, "Index file not found. Create new index file.");
    } else {
      LogLine(100, "Unable to open index file.");
    }
    return false;
  }
  // The whole header in one read; a short file fails at the first field
  // that is missing.
  std::string stored(kIndexHeaderSize + entries.size() * kEntrySize, '\0');
  size_t got = 0;
  while (got < stored.size()) {
    const ssize_t n = f.Read(stored.data() + got, stored.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  const auto* head = reinterpret_cast<const uint8_t*>(stored.data());
  if (got < 4) {
    LogLine(100, "Error reading index file.");
    return false;
  }
  if (GetLe32(head) != kIndexSignature) {
    LogLine(100, "Index file from old version of Bravik. Recompile need.");
    return false;
  }
  if (got < kIndexHeaderSize) {
    LogLine(100, "Error reading index file.");
    return false;
  }
  if (GetLe32(head + 4) != static_cast<uint32_t>(count())) {
    LogLine(102, "Some nodelists is changed. Recompile need.");
    return false;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = kIndexHeaderSize + i * kEntrySize;
    if (got < at + kEntrySize) {
      LogLine(100, "Error reading index file.");
      return false;
    }
    AgeTest(entries[i], true);
    uint8_t wanted[kEntrySize];
    EncodeEntry(entries[i], wanted);
    if (std::memcmp(wanted, head + at, kEntrySize) != 0) {
      LogLine(102, "Some nodelists is changed. Recompile need.");
      return false;
    }
  }
  return true;
}

// ---- Compile --------------------------------------------------------------------

// A nodelist is read in pieces of this size into one buffer, and compiled
// line by line from there: the list is never held whole.
constexpr size_t kReadChunk = 128 * 1024;
static_assert(kReadChunk > 2 * (kMaxNodelistLine + 2), "a line piece and its line end fit the buffer");
// Bytes of nodelist text per tree element, a little fewer than real lists
// have: the tree's pool is sized once from the files' sizes.
constexpr int64_t kBytesPerElem = 40;

bool NodeLists::CompileNodelist(NodelistCompiler& compiler, const NodelistEntry& entry, char* buf) {
  LogLine(102, "Compile nodelist '" + entry.path + "'...");
  compiler.BeginNodelist(entry.defaultZone);
  platform::File f = platform::OpenRegular(entry.path);
  const int64_t fileSize = f.IsOpen() ? f.Size() : -1;
  if (fileSize < 0) {
    LogLine(100, "Unable to open nodelist '" + entry.path + "'");
    return false;
  }
  compiler.Reserve(compiler.tree().size() + static_cast<size_t>(fileSize / kBytesPerElem));
  std::string_view line;
  std::string error;
  size_t have = 0;
  size_t pos = 0;
  size_t ctrlZ = 0;  // the next Ctrl-Z at or behind pos, or have
  bool findCtrlZ = true;
  bool eof = false;
  for (;;) {
    // More text when what is left may end inside a line: no line feed in
    // it and too short for a whole piece.
    if (!eof && have - pos < kMaxNodelistLine + 2 && std::memchr(buf + pos, '\n', have - pos) == nullptr) {
      std::memmove(buf, buf + pos, have - pos);
      have -= pos;
      pos = 0;
      const ssize_t n = f.Read(buf + have, kReadChunk - have);
      if (n < 0) {
        LogLine(100, "Unable to open nodelist '" + entry.path + "'");
        return false;
      }
      eof = n == 0;
      have += static_cast<size_t>(n);
      findCtrlZ = true;
      continue;
    }
    if (findCtrlZ || ctrlZ < pos) {
      const void* z = std::memchr(buf + pos, '\x1A', have - pos);
      ctrlZ = z == nullptr ? have : static_cast<size_t>(static_cast<const char*>(z) - buf);
      findCtrlZ = false;
    }
    if (!NextNodelistLine(std::string_view(buf, have), pos, line, kMaxNodelistLine, ctrlZ)) break;
    if (line.empty() || line[0] == ';') continue;
    if (!compiler.CompileLine(line, error)) {
      LogLine(100, error);
      return false;
    }
  }
  if (const uint32_t orphans = compiler.TakeOrphanPoints()) {
    LogLine(100, "Nodelist '" + entry.path + "': points left out, their boss node not listed: " +
                     std::to_string(orphans) + " (is the point list above its nodelist?)");
  }
  LogLine(102, "Done");
  return true;
}

bool NodeLists::CompileAll() {
  NodelistCompiler compiler;
  std::unique_ptr<char[]> buf(new char[kReadChunk]);
  for (const NodelistEntry& e : entries) {
    if (!CompileNodelist(compiler, e, buf.get())) return false;
  }
  tree.Build(compiler.tree());
  return true;
}

int NodeLists::CompileInMemory() { return CompileAll() ? 1 : 0; }

namespace {

// The new index file, written in full before it takes the index's name, so
// that the index is always a whole old one or a whole new one (a process
// that has the old one mapped keeps reading it). The file has no name while
// it is written where the file system allows that: a killed compile then
// leaves nothing behind, but for a kill between its two names, whose file
// the next compile removes.
class NewIndexFile {
 public:
  explicit NewIndexFile(const std::string& name) : name_(name) {
    const std::string dir(platform::DirPart(name));
    file_ = platform::CreateUnnamedFile(dir.empty() ? "." : dir);
    if (!file_.IsOpen()) file_ = platform::CreateTempFile(dir, std::string(platform::FilePart(name)) + ".", temp_);
  }
  ~NewIndexFile() {
    if (!temp_.empty()) platform::RemoveFile(temp_);
  }
  NewIndexFile(const NewIndexFile&) = delete;
  NewIndexFile& operator=(const NewIndexFile&) = delete;

  platform::File& file() { return file_; }

  // Gives the written file the index's name, replacing the old index.
  bool Install() {
    if (temp_.empty()) {
      // The unnamed file gets a name of this process's own first, then the
      // index's in one rename; a name left by a killed process of the same
      // number goes first.
      const std::string temp = name_ + "." + std::to_string(::getpid()) + ".new";
      if (!platform::LinkUnnamedFile(file_, temp)) {
        if (errno != EEXIST || !platform::RemoveFile(temp) || !platform::LinkUnnamedFile(file_, temp)) return false;
      }
      temp_ = temp;
    }
    if (!file_.Close()) return false;
    if (!platform::RenameReplace(temp_, name_)) return false;
    temp_.clear();
    RemoveOrphans();
    return true;
  }

 private:
  // The names that processes killed between the two steps of Install left:
  // those of a process number that no process has now.
  void RemoveOrphans() const {
    const std::string dir(platform::DirPart(name_));
    const std::string prefix = std::string(platform::FilePart(name_)) + ".";
    constexpr std::string_view kSuffix = ".new";
    std::vector<platform::DirEntry> found;
    if (!platform::ListDir(dir.empty() ? "." : dir, prefix + "*" + std::string(kSuffix), found)) return;
    for (const platform::DirEntry& e : found) {
      if (e.info.isDir || e.name.size() <= prefix.size() + kSuffix.size() ||
          e.name.compare(0, prefix.size(), prefix) != 0 ||
          e.name.compare(e.name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        continue;
      }
      const std::string digits = e.name.substr(prefix.size(), e.name.size() - prefix.size() - kSuffix.size());
      if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(digits));
      if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
      platform::RemoveFile(dir.empty() ? e.name : platform::JoinPath(dir, e.name));
    }
  }

  std::string name_;
  std::string temp_;  // the name while it has one of its own
  platform::File file_;
};

}  // namespace

int NodeLists::CompileIndex() {
  NewIndexFile out(IndexFileName());
  if (!out.file().IsOpen()) {
    LogLine(100, "Unable to create index file.");
    return 0;
  }
  if (!CompileAll()) return 0;
  for (const NodelistEntry& e : entries) AgeTest(e, false);
  platform::File& f = out.file();
  if (!f.Write(EncodeIndexHeader(entries))) {
    LogLine(100, "Unable to write Nodelist information to index file.");
    return 0;
  }
  // The tree goes out as it stands in memory.
  if (!f.Write(tree.CountBytes()) || !f.Write(tree.ValueBytes()) || !f.Write(tree.StartBytes())) {
    LogLine(100, "Unable to write Elems");
    return 0;
  }
  if (!out.Install()) {
    LogLine(100, "Unable to write Nodelist information to index file.");
    return 0;
  }
  return 1;
}

// ---- Load -----------------------------------------------------------------------

// Clears the signature of an index whose tree cannot be loaded, so that the
// next start rebuilds it instead of trusting it again.
void NodeLists::SpoilIndex(const std::string& name) {
  // ReadWrite keeps the contents, so only the four signature bytes change.
  platform::File f = platform::Open(name, platform::OpenMode::ReadWrite);
  const uint8_t zero[4] = {0, 0, 0, 0};
  if (f.IsOpen()) f.PWrite(zero, sizeof zero, 0);
}

// The tree behind the header, used where it lies in the mapped file: a start
// reads the pages of the starts, and copies nothing.
bool NodeLists::MapTree(platform::File& f) {
  const size_t offset = kIndexHeaderSize + entries.size() * kEntrySize;
  const int64_t size = f.Size();
  bool ok = size > 0 && static_cast<uint64_t>(size) > offset;
  if (ok) {
    MappedFile map;
    if (map.Map(f, static_cast<size_t>(size))) {
      ok = tree.Attach(std::move(map), offset);
    } else {
      // A file system that cannot map the file: the tree is read instead.
      std::string bytes(static_cast<size_t>(size) - offset, '\0');
      ok = f.PRead(bytes.data(), bytes.size(), offset) &&
           tree.Copy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
  }
  f.Close();
  if (!ok) {
    LogLine(100, "Unable to load index file.");
    SpoilIndex(IndexFileName());
    return false;
  }
  return true;
}

int NodeLists::LoadIndex() {
  tree.Clear();
  if (entries.empty()) return 1;
  CheckPoint = kCheckIndexIsCurrent;
  platform::File f;
  if (OpenCurrentIndex(f)) {
    CheckPoint = kCheckLoadIndex;
    return MapTree(f) ? 1 : 0;
  }
  f.Close();
  CheckPoint = kCheckCompileIndex;
  if (Run().dryRun) return CompileInMemory();  // a dry run writes no index
  return CompileIndex();
}

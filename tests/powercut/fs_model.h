// Power cuts, played back from a run's system calls.
//
// A run of the built program is traced (strace_log.h); FsModel replays its
// calls on a model of the run's directory and can write out, after any call,
// the files as a power cut at that moment would leave them:
//
//   - the files and directories the directory held when the run started,
//   - plus what a sync made durable before the cut: the bytes and the size
//     of a file (writes, truncations) once fsync or fdatasync of it returned,
//     through any descriptor of the same inode; the names of a directory
//     (create, link, rename, unlink, mkdir, rmdir in it) once fsync of that
//     directory returned; everything once syncfs or sync returned.
//   - Everything else is dropped. sync_file_range makes nothing durable.
//
// A harder cut (Cut::kNamesWrittenBack) has every change of names written
// back as well, the data still only as synced: what a file system that
// journals its metadata and writes data later may leave after its journal
// commit, and what a program that frees a source before syncing its copy
// loses messages to.
//
// The model knows inodes, not names: a rename moves an inode (written to
// under its old name, renamed, written again through the same descriptor),
// a file unlinked while open keeps its bytes, an O_TMPFILE file has no name
// until it is linked (by AT_EMPTY_PATH or /proc/self/fd/N), and a rename
// between two directories is durable in each only when that directory is
// synced, so a cut may leave the inode under both names or under none.
//
// Every call that changes the directory counts as one step; a cut "after
// step k" is the state once k steps were made. After the replay, the
// model's current (not the durable) state must equal the directory the run
// left: Compare() names the first difference, so that a call the model
// missed or read wrongly shows up instead of passing unseen. A call it
// cannot model on a file of the directory (a shared writable map, a copy
// inside the kernel, a change of directory, a new process without the
// shared descriptor table) is an error.
#ifndef BRAVIK_TESTS_POWERCUT_FS_MODEL_H_
#define BRAVIK_TESTS_POWERCUT_FS_MODEL_H_

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/powercut/strace_log.h"

namespace powercut {

class FsModel {
 public:
  // The tree under `root` as the state at the start of the run, all of it
  // durable. `root` must be the path as the program sees it (canonical).
  explicit FsModel(const std::string& root) : root_(root) {
    nodes_.push_back(DirNode(true));
    Load(root, 0);
  }

  // Replays one call; false (with the reason) when it cannot be modelled.
  bool Apply(const Call& c, std::string* error) {
    error_.clear();
    lastWasSync_ = false;
    Dispatch(c);
    if (!error_.empty()) *error = "log line " + std::to_string(c.line) + ", " + c.name + ": " + error_;
    return error_.empty();
  }
  // Steps made so far; whether the last call was a sync that made something
  // durable.
  int steps() const { return steps_; }
  bool lastWasSync() const { return lastWasSync_; }

  // What a cut leaves: only what was synced; the same with every change of
  // names written back besides (a journal commit of the file system's
  // metadata at the cut, the data of files still only as synced); or the
  // current state, as a kill leaves it.
  enum class Cut { kSynced, kNamesWrittenBack, kNone };
  // Writes that state into `dir`, which must be empty: directories, files,
  // hard links.
  void Write(const std::string& dir, Cut cut) const {
    std::map<int, std::string> written;
    WriteDir(0, dir, cut, written);
  }

  // The first difference between the current state and the tree under
  // `dir`, or "" when they are the same.
  std::string Compare(const std::string& dir) const {
    std::string diff;
    CompareDir(0, dir, "", &diff);
    return diff;
  }

 private:
  struct Node {
    bool dir = false;
    std::string data, durableData;                       // files
    std::map<std::string, int> entries, durableEntries;  // directories
    int parent = -1;                                     // directories: where the current state has them
  };
  static Node DirNode(bool dir) {
    Node n;
    n.dir = dir;
    return n;
  }
  struct OpenFile {
    int node = -1;  // -1: a file outside the directory
    unsigned long long offset = 0;
    bool append = false;
  };
  // Where a path leads: outside the directory, or the directory `parent`
  // and the name in it (node -1 when there is none yet); the root itself
  // has parent -1.
  struct Place {
    bool inside = false;
    int parent = -1;
    std::string name;
    int node = -1;
  };

  static constexpr long long kAtFdcwd = -100;
  static constexpr long long kCreat = 0100, kExcl = 0200, kTrunc = 01000, kAppend = 02000;
  static constexpr long long kTmpFile = 020000000, kAccMode = 3;
  static constexpr long long kAtRemoveDir = 0x200, kAtSymlinkFollow = 0x400, kAtEmptyPath = 0x1000;
  static constexpr long long kRenameNoReplace = 1, kRenameExchange = 2;
  static constexpr long long kCloneFiles = 0x400;

  void Load(const std::string& path, int node) {
    for (const auto& e : std::filesystem::directory_iterator(path)) {
      const std::string name = e.path().filename().string();
      const int n = static_cast<int>(nodes_.size());
      nodes_.push_back(DirNode(e.is_directory()));
      nodes_[n].parent = node;
      nodes_[node].entries[name] = nodes_[node].durableEntries[name] = n;
      if (nodes_[n].dir) {
        Load(e.path().string(), n);
      } else {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        nodes_[n].data = nodes_[n].durableData = s.str();
      }
    }
  }

  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

  std::string Str(const Call& c, size_t i) {
    std::string s;
    if (i >= c.args.size() || !DecodeString(c.args[i], &s)) Fail("argument " + std::to_string(i) + " is no string");
    return s;
  }
  long long Num(const Call& c, size_t i) {
    if (i >= c.args.size()) {
      Fail("argument " + std::to_string(i) + " missing");
      return 0;
    }
    return Number(c.args[i]);
  }

  // The node of a descriptor (-1 outside or unknown).
  int NodeOf(long long fd) const {
    auto it = fds_.find(fd);
    return it == fds_.end() ? -1 : it->second->node;
  }

  Place Resolve(long long dirfd, const std::string& path) {
    Place p;
    int at;
    std::string rest;
    if (!path.empty() && path[0] == '/') {
      if (path == root_) {
        rest = "";
      } else if (path.rfind(root_ + "/", 0) == 0) {
        rest = path.substr(root_.size() + 1);
      } else {
        return p;  // outside
      }
      at = 0;
    } else if (dirfd == kAtFdcwd) {
      at = 0;
      rest = path;
    } else {
      auto it = fds_.find(dirfd);
      if (it == fds_.end() || it->second->node < 0) return p;
      at = it->second->node;
      rest = path;
    }
    // Every component but the last must be a directory of the current state.
    std::vector<std::string> names;
    for (size_t s = 0; s <= rest.size();) {
      size_t e = rest.find('/', s);
      if (e == std::string::npos) e = rest.size();
      std::string name = rest.substr(s, e - s);
      if (!name.empty() && name != ".") names.push_back(name);
      s = e + 1;
    }
    int parent = nodes_[at].parent;
    int node = at;
    std::string name;
    for (size_t i = 0; i < names.size(); ++i) {
      if (node < 0 || !nodes_[node].dir) {
        p.inside = true;  // a missing directory on the way: the call failed
        p.parent = -2;
        return p;
      }
      if (names[i] == "..") {
        if (node == 0) return Place{};  // above the directory
        node = nodes_[node].parent;
        parent = nodes_[node].parent;
        name.clear();
        continue;
      }
      parent = node;
      name = names[i];
      auto it = nodes_[node].entries.find(name);
      node = it == nodes_[node].entries.end() ? -1 : it->second;
    }
    p.inside = true;
    p.parent = parent;
    p.node = node;
    if (names.empty() || names.back() == "..") {
      // The directory itself: its name in its parent.
      p.name.clear();
      if (node > 0) {
        for (const auto& [n, child] : nodes_[parent].entries) {
          if (child == node) p.name = n;
        }
      }
    } else {
      p.name = name;
    }
    return p;
  }

  int NewNode(bool dir) {
    nodes_.push_back(DirNode(dir));
    return static_cast<int>(nodes_.size()) - 1;
  }

  void Step() { ++steps_; }

  void Open(const Call& c, long long dirfd, const std::string& path, long long flags) {
    if (c.ret < 0) return;
    auto f = std::make_shared<OpenFile>();
    Place p = Resolve(dirfd, path);
    if (p.inside) {
      if (p.parent == -2) return Fail("opened through a missing directory: " + path);
      if ((flags & kTmpFile) == kTmpFile) {
        if (p.node < 0 || !nodes_[p.node].dir) return Fail("O_TMPFILE not in a directory: " + path);
        f->node = NewNode(false);
        Step();
      } else if (p.node >= 0) {
        f->node = p.node;
        if ((flags & kTrunc) && (flags & kAccMode) != 0 && !nodes_[p.node].dir) {
          nodes_[p.node].data.clear();
          Step();
        }
      } else {
        if (!(flags & kCreat) || p.parent < 0) return Fail("opened a file the model does not have: " + path);
        f->node = NewNode(false);
        nodes_[p.parent].entries[p.name] = f->node;
        Step();
      }
      f->append = (flags & kAppend) != 0;
    }
    fds_[c.ret] = f;
  }

  void Write(int node, unsigned long long at, const std::string& bytes) {
    if (bytes.empty()) return;
    std::string& d = nodes_[node].data;
    if (d.size() < at + bytes.size()) d.resize(at + bytes.size(), '\0');
    d.replace(at, bytes.size(), bytes);
    Step();
  }

  // write, writev, pwrite64, pwritev, pwritev2.
  void WriteCall(const Call& c, bool vector, bool positioned) {
    if (c.ret <= 0) return;
    auto it = fds_.find(Num(c, 0));
    if (it == fds_.end() || it->second->node < 0) return;
    OpenFile& f = *it->second;
    std::string bytes;
    const bool ok = vector ? DecodeAllStrings(c.args[1], &bytes) : DecodeString(c.args[1], &bytes);
    if (!ok) return Fail("the written bytes are not all in the log");
    if (bytes.size() < static_cast<size_t>(c.ret)) return Fail("fewer bytes in the log than written");
    bytes.resize(static_cast<size_t>(c.ret));
    if (positioned) {
      Write(f.node, static_cast<unsigned long long>(Num(c, 3)), bytes);  // the offset, after fd, buffer, count
      return;
    }
    const unsigned long long at = f.append ? nodes_[f.node].data.size() : f.offset;
    Write(f.node, at, bytes);
    f.offset = at + bytes.size();
  }

  void Truncate(int node, long long size) {
    if (node < 0) return;
    nodes_[node].data.resize(static_cast<size_t>(size), '\0');
    Step();
  }

  void Sync(int node) {
    if (node < 0) return;
    Node& n = nodes_[node];
    if (n.dir) {
      n.durableEntries = n.entries;
    } else {
      n.durableData = n.data;
    }
    Step();
    lastWasSync_ = true;
  }
  void SyncAll() {
    for (Node& n : nodes_) {
      n.durableEntries = n.entries;
      n.durableData = n.data;
    }
    Step();
    lastWasSync_ = true;
  }

  void Rename(const Call& c, long long olddir, const std::string& from, long long newdir, const std::string& to,
              long long flags) {
    if (c.ret != 0) return;
    Place a = Resolve(olddir, from), b = Resolve(newdir, to);
    if (!a.inside && !b.inside) return;
    if (!a.inside || !b.inside) return Fail("a rename across the edge of the directory: " + from + " -> " + to);
    if (a.node < 0 || a.parent < 0 || b.parent < 0) return Fail("rename of what the model does not have: " + from);
    const int moved = a.node;
    if (flags & kRenameExchange) {
      if (b.node < 0) return Fail("exchange with nothing: " + to);
      nodes_[a.parent].entries[a.name] = b.node;
      nodes_[b.parent].entries[b.name] = moved;
      if (nodes_[b.node].dir) nodes_[b.node].parent = a.parent;
      if (nodes_[moved].dir) nodes_[moved].parent = b.parent;
      Step();
      return;
    }
    if ((flags & kRenameNoReplace) && b.node >= 0) return Fail("a no-replace rename replaced " + to);
    if (a.parent == b.parent && a.name == b.name) return;
    nodes_[a.parent].entries.erase(a.name);
    nodes_[b.parent].entries[b.name] = moved;
    if (nodes_[moved].dir) nodes_[moved].parent = b.parent;
    Step();
  }

  void Link(const Call& c, long long olddir, const std::string& from, long long newdir, const std::string& to,
            long long flags) {
    if (c.ret != 0) return;
    int node = -1;
    bool fromInside = true;
    if ((flags & kAtEmptyPath) && from.empty()) {
      node = NodeOf(olddir);
      fromInside = node >= 0;
    } else if (from.rfind("/proc/", 0) == 0 && from.find("/fd/") != std::string::npos) {
      node = NodeOf(Number(from.substr(from.rfind('/') + 1)));
      fromInside = node >= 0;
    } else {
      (void)kAtSymlinkFollow;
      Place a = Resolve(olddir, from);
      fromInside = a.inside;
      node = a.node;
    }
    Place b = Resolve(newdir, to);
    if (!fromInside && !b.inside) return;
    if (!fromInside || !b.inside || node < 0 || b.parent < 0) return Fail("link the model cannot follow: " + to);
    nodes_[b.parent].entries[b.name] = node;
    Step();
  }

  void Unlink(const Call& c, long long dirfd, const std::string& path) {
    if (c.ret != 0) return;
    Place p = Resolve(dirfd, path);
    if (!p.inside) return;
    if (p.node < 0 || p.parent < 0) return Fail("removed what the model does not have: " + path);
    nodes_[p.parent].entries.erase(p.name);
    Step();
  }

  void MakeDir(const Call& c, long long dirfd, const std::string& path) {
    if (c.ret != 0) return;
    Place p = Resolve(dirfd, path);
    if (!p.inside) return;
    if (p.node >= 0 || p.parent < 0) return Fail("mkdir of what the model has: " + path);
    const int n = NewNode(true);
    nodes_[n].parent = p.parent;
    nodes_[p.parent].entries[p.name] = n;
    Step();
  }

  void Dispatch(const Call& c) {
    const std::string& n = c.name;
    if (n == "open" || n == "creat") {
      const std::string path = Str(c, 0);
      return Open(c, kAtFdcwd, path, n == "creat" ? (kCreat | kTrunc | 1) : Num(c, 1));
    }
    if (n == "openat") return Open(c, Num(c, 0), Str(c, 1), Num(c, 2));
    if (n == "openat2") {
      // openat2(dirfd, path, {flags=..., ...}, size)
      const std::string& how = c.args.size() > 2 ? c.args[2] : std::string();
      const size_t f = how.find("flags=");
      return Open(c, Num(c, 0), Str(c, 1), f == std::string::npos ? 0 : Number(how.substr(f + 6)));
    }
    if (n == "close") {
      fds_.erase(Num(c, 0));
      return;
    }
    if (n == "dup" || n == "dup2" || n == "dup3" || (n == "fcntl" && (Num(c, 1) == 0 || Num(c, 1) == 1030))) {
      if (c.ret < 0) return;
      auto it = fds_.find(Num(c, 0));
      if (it == fds_.end()) {
        fds_.erase(c.ret);
      } else {
        fds_[c.ret] = it->second;
      }
      return;
    }
    if (n == "fcntl") {
      if (Num(c, 1) == 4 && c.ret == 0) {  // F_SETFL
        auto it = fds_.find(Num(c, 0));
        if (it != fds_.end()) it->second->append = (Num(c, 2) & kAppend) != 0;
      }
      return;
    }
    if (n == "read" || n == "readv") {
      auto it = fds_.find(Num(c, 0));
      if (c.ret > 0 && it != fds_.end()) it->second->offset += static_cast<unsigned long long>(c.ret);
      return;
    }
    if (n == "lseek") {
      auto it = fds_.find(Num(c, 0));
      if (c.ret >= 0 && it != fds_.end()) it->second->offset = static_cast<unsigned long long>(c.ret);
      return;
    }
    if (n == "write") return WriteCall(c, false, false);
    if (n == "pwrite64") return WriteCall(c, false, true);
    if (n == "writev") return WriteCall(c, true, false);
    if (n == "pwritev" || n == "pwritev2") return WriteCall(c, true, true);
    if (n == "ftruncate") {
      if (c.ret == 0) Truncate(NodeOf(Num(c, 0)), Num(c, 1));
      return;
    }
    if (n == "truncate") {
      if (c.ret == 0) {
        Place p = Resolve(kAtFdcwd, Str(c, 0));
        if (p.inside) Truncate(p.node, Num(c, 1));
      }
      return;
    }
    if (n == "fallocate") {
      const int node = NodeOf(Num(c, 0));
      if (c.ret != 0 || node < 0) return;
      if (Num(c, 1) != 0) return Fail("fallocate with a mode");
      const auto end = static_cast<size_t>(Num(c, 2) + Num(c, 3));
      if (end > nodes_[node].data.size()) Truncate(node, static_cast<long long>(end));
      return;
    }
    if (n == "rename") return Rename(c, kAtFdcwd, Str(c, 0), kAtFdcwd, Str(c, 1), 0);
    if (n == "renameat") return Rename(c, Num(c, 0), Str(c, 1), Num(c, 2), Str(c, 3), 0);
    if (n == "renameat2") return Rename(c, Num(c, 0), Str(c, 1), Num(c, 2), Str(c, 3), Num(c, 4));
    if (n == "link") return Link(c, kAtFdcwd, Str(c, 0), kAtFdcwd, Str(c, 1), 0);
    if (n == "linkat") return Link(c, Num(c, 0), Str(c, 1), Num(c, 2), Str(c, 3), Num(c, 4));
    if (n == "unlink" || n == "rmdir") return Unlink(c, kAtFdcwd, Str(c, 0));
    if (n == "unlinkat") return Unlink(c, Num(c, 0), Str(c, 1));
    if (n == "mkdir") return MakeDir(c, kAtFdcwd, Str(c, 0));
    if (n == "mkdirat") return MakeDir(c, Num(c, 0), Str(c, 1));
    if (n == "fsync" || n == "fdatasync") {
      if (c.ret == 0) Sync(NodeOf(Num(c, 0)));
      return;
    }
    if (n == "syncfs" || n == "sync") {
      if (c.ret == 0 || n == "sync") SyncAll();
      return;
    }
    if (n == "sync_file_range" || n == "execve" || n == "exit_group") return;
    if (n == "clone" || n == "clone3") {
      std::string all;
      for (const std::string& a : c.args) all += a + ", ";
      const size_t f = all.find("flags=");
      if (c.ret > 0 && (f == std::string::npos || (Number(all.substr(f + 6)) & kCloneFiles) == 0)) {
        Fail("a new process: its descriptors are not modelled");
      }
      return;
    }
    if (n == "fork" || n == "vfork") {
      if (c.ret > 0) Fail("a new process: its descriptors are not modelled");
      return;
    }
    if (n == "mmap") {
      // mmap(addr, len, prot, flags, fd, off): a shared writable map of a file here
      if (c.args.size() >= 5 && (Num(c, 2) & 2) && (Num(c, 3) & 1) && NodeOf(Num(c, 4)) >= 0) {
        Fail("a shared writable map");
      }
      return;
    }
    if (n == "copy_file_range" || n == "sendfile" || n == "splice") {
      if (c.ret > 0 && NodeOf(Num(c, n == "sendfile" ? 0 : 2)) >= 0) Fail("a copy inside the kernel");
      return;
    }
    if (n == "chdir" || n == "fchdir") {
      if (c.ret == 0) Fail("a change of directory");
      return;
    }
    if (n == "symlink" || n == "symlinkat" || n == "mknod" || n == "mknodat" || n == "close_range" ||
        n == "io_uring_setup") {
      if (c.ret >= 0) Fail("not modelled");
      return;
    }
    Fail("not modelled");
  }

  void WriteDir(int node, const std::string& path, Cut cut, std::map<int, std::string>& written) const {
    const Node& d = nodes_[node];
    for (const auto& [name, child] : cut == Cut::kSynced ? d.durableEntries : d.entries) {
      const std::string p = path + "/" + name;
      const Node& n = nodes_[child];
      if (n.dir) {
        if (written.count(child)) continue;  // a directory reached twice (a torn rename): once is enough
        written[child] = p;
        std::filesystem::create_directory(p);
        WriteDir(child, p, cut, written);
      } else if (auto it = written.find(child); it != written.end()) {
        std::filesystem::create_hard_link(it->second, p);
      } else {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        const std::string& bytes = cut == Cut::kNone ? n.data : n.durableData;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        written[child] = p;
      }
    }
  }

  void CompareDir(int node, const std::string& path, const std::string& rel, std::string* diff) const {
    std::set<std::string> seen;
    for (const auto& e : std::filesystem::directory_iterator(path)) {
      const std::string name = e.path().filename().string();
      seen.insert(name);
      auto it = nodes_[node].entries.find(name);
      if (it == nodes_[node].entries.end()) {
        *diff = rel + name + " is there, the model does not have it";
        return;
      }
      const Node& n = nodes_[it->second];
      if (n.dir != e.is_directory()) {
        *diff = rel + name + " is of another kind in the model";
        return;
      }
      if (n.dir) {
        CompareDir(it->second, e.path().string(), rel + name + "/", diff);
        if (!diff->empty()) return;
        continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      if (s.str() != n.data) {
        *diff = rel + name + " holds " + std::to_string(s.str().size()) + " bytes, other than the " +
                std::to_string(n.data.size()) + " of the model";
        return;
      }
    }
    for (const auto& [name, child] : nodes_[node].entries) {
      if (!seen.count(name)) {
        *diff = rel + name + " is in the model, not there";
        return;
      }
    }
  }

  std::string root_;
  std::vector<Node> nodes_;
  std::map<long long, std::shared_ptr<OpenFile>> fds_;
  int steps_ = 0;
  bool lastWasSync_ = false;
  std::string error_;
};

}  // namespace powercut

#endif  // BRAVIK_TESTS_POWERCUT_FS_MODEL_H_

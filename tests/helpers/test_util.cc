/*
 * Gives tests their surroundings: scratch directories, files read and written whole, captured log
 * text, a file lock held by another process, and runs of the real program. RunBravik puts the
 * binary in front of the arguments and passes them to RunCommand, which forks, lets Drain collect
 * both output streams and then reaps the child. TempDir and LogCapture acquire in the constructor
 * and undo it in the destructor. The log sinks and the program state are shared by the whole
 * process, so the BravikTest fixture resets that state around every test.
 */
#include "tests/helpers/test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/state.h"
#include "core/log_stream.h"
#include "core/settings.h"

namespace testutil {

std::string SharedDataDir() { return std::string(BRAVIK_SOURCE_DIR) + "/../shared/data"; }

// A child process takes the lock because fcntl locks belong to a process: one taken by the test
// itself would never conflict with its own calls. The constructor returns once the child has
// reported over the ready pipe, so no sleep is needed.
LockHolder::LockHolder(const std::string& path, bool writeLock) {
  int ready[2], release[2];
  if (pipe(ready) != 0) return;
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(release[1]);  // else the child's own copy keeps its read from ending
    int fd = open(path.c_str(), writeLock ? O_RDWR : O_RDONLY);
    // Start and length stay zero, which locks the whole file however far it grows.
    struct flock fl {};
    fl.l_type = writeLock ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    // F_SETLK does not wait: a lock already held elsewhere is reported as 0, like a failed open.
    char c = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 1 : 0;
    // The read blocks until Release closes the other end; the lock then ends with the process.
    if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  // With this copy closed, a child that dies early gives end of file below instead of a hang.
  close(ready[1]);
  close(release[0]);
  char c = 0;
  const bool locked = child > 0 && read(ready[0], &c, 1) == 1 && c == 1;
  close(ready[0]);
  child_ = child;
  release_ = release[1];
  if (!locked) Release();
}

// Both fields are reset to -1, so a second call does nothing.
void LockHolder::Release() {
  if (release_ >= 0) close(release_);  // the child's read returns: it ends
  release_ = -1;
  if (child_ > 0) waitpid(child_, nullptr, 0);
  child_ = -1;
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bravik-test-XXXXXX";
  // mkdtemp replaces the X's in place, hence the writable buffer.
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed, errno " << errno;
    return;
  }
  path_ = made;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view name) const { return path_ + "/" + std::string(name); }

void WriteFile(const std::string& path, std::string_view data) {
  std::filesystem::path p(path);
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closed before the test of the stream, so that an error in the final flush is seen too.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string PointCrashmailPrefs(const std::string& dir, std::string_view areaKind, std::string_view options) {
  const std::string kind(areaKind);
  auto path = [&dir](const char* name) { return "\"" + dir + "/" + name + "\""; };
  const std::vector<std::string> lines = {
      "SYSOP \"Test Sysop\"",
      "LOGFILE " + path("cm.log"),
      "LOGLEVEL 6",
      "DUPEFILE " + path("dupes") + " 200",
      "DUPEMODE IGNORE",
      "STATSFILE " + path("stats"),
      "INBOUND " + path("in"),
      "OUTBOUND " + path("out"),
      "TEMPDIR " + path("tmp"),
      "CREATEPKTDIR " + path("tmp"),
      "PACKETDIR " + path("out"),
      "DEFAULTZONE 2",
  };
  const std::vector<std::string> rest = {
      "AKA 2:200/108.0",
      "DOMAIN \"FidoNet\"",
      "AKA 2:200/108.7",
      "DOMAIN \"FidoNet\"",
      "NODE 2:201/128.0 \"\" \"\" PACKNETMAIL",
      "ROUTE \"*:*/*.*\" \"2:201/128.0\" 2:200/108.0",
      "NETMAIL \"NETMAIL\" 2:200/108.0 " + kind + " " + path("netmail"),
      "AREA \"BAD\" 2:200/108.0 " + kind + " " + path("bad"),
  };
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  // Inserted verbatim between the two blocks, so options must end its own last line with a
  // newline.
  out += options;
  for (const std::string& l : rest) out += l + "\n";
  return out;
}

// A file that cannot be opened reads as "", the same as an empty one; Exists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

LogCapture::LogCapture() {
  Log().SetConsoleSink([this](std::string_view t) { console.append(t); });
  Log().SetFileSink([this](std::string_view t) { file.append(t); });
  Log().SetErrorSink([this](std::string_view t) { error.append(t); });
}

// The sinks are cleared, not put back: a capture nested in another ends the outer one as well.
LogCapture::~LogCapture() {
  Log().SetConsoleSink(nullptr);
  Log().SetFileSink(nullptr);
  Log().SetErrorSink(nullptr);
}

namespace {

// Reads both pipes until they close or the deadline passes.
bool Drain(int outFd, int errFd, RunResult& r) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    // Recomputed on each pass, so steady output cannot extend the two minutes.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips negative descriptors, so the closed pipe no longer wakes the loop while the
        // other is still open.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

// args[0] must be a path, since execv does not search PATH. A status of 126 means cwd could not be
// entered, 127 that the program could not be started.
RunResult RunCommand(const std::vector<std::string>& args, const std::string& cwd) {
  RunResult r;
  if (args.empty()) return r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held the write ends, Drain would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  bool finished = Drain(outPipe[0], errPipe[0], r);
  close(outPipe[0]);
  close(errPipe[0]);
  if (!finished) {
    // Killed first, or the waitpid below could block forever.
    kill(pid, SIGKILL);
    ADD_FAILURE() << args[0] << " did not finish within two minutes";
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.status = 128 + WTERMSIG(status);
  return r;
}

RunResult RunBravik(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv{BRAVIK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, cwd);
}

std::string BaseConfig() {
  // Start-up requires the own address.
  return "Address: 2:5020/1\n";
}

void BravikTest::SetUp() { ResetAllState(); }
void BravikTest::TearDown() { ResetAllState(); }

}  // namespace testutil

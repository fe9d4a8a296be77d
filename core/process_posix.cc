// Process, environment and clock services of the platform layer over POSIX.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/platform.h"

namespace platform {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int ProcessId() { return static_cast<int>(::getpid()); }

bool RunsAsRoot() { return ::geteuid() == 0; }

const std::string& ProcessToken() {
  // Made on the first call and kept for the life of the process; eight hex digits and the
  // terminating null fill tail.
  static const std::string token = [] {
    std::random_device rd;
    char tail[9];
    std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(rd()));
    return std::to_string(::getpid()) + "-" + tail;
  }();
  return token;
}

int RunProcess(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child reports a failed exec through a close-on-exec pipe, so that
  // "could not be started" is told apart from a program that exits with 127.
  int pipeFd[2];
  if (pipe2(pipeFd, O_CLOEXEC) != 0) return -1;
  // What the program has printed so far must come out ahead of the child's own output, which goes
  // to the same descriptors.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFd[0]);
    close(pipeFd[1]);
    return -1;
  }
  if (pid == 0) {
    close(pipeFd[0]);
    execvp(args[0], args.data());
    int err = errno;
    ssize_t ignored = write(pipeFd[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  // Without this close the read below would never see end of file after a successful exec, since
  // the parent itself would still hold a write end.
  close(pipeFd[1]);
  int childErr = 0;
  ssize_t got;
  // A successful exec closes the child's end, so got is 0; a failed one delivers its errno, such
  // as ENOENT, and got is positive.
  do {
    got = read(pipeFd[0], &childErr, sizeof childErr);
  } while (got < 0 && errno == EINTR);
  close(pipeFd[0]);
  int status = 0;
  // The child is reaped even when exec failed, so no zombie is left; an interrupting signal only
  // restarts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (got > 0) {
    errno = childErr;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Signal 9 gives 137, the way shells report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool GetEnv(const std::string& name, std::string& value) {
  const char* v = getenv(name.c_str());
  if (v == nullptr) return false;
  value = v;
  return true;
}

// ---- Time --------------------------------------------------------------------

namespace {

// An empty function stands for the system clock, which is why SetClock(nullptr) brings it back.
std::function<time_t()>& Clock() {
  static std::function<time_t()> clock;
  return clock;
}

}  // namespace

time_t Now() {
  const auto& c = Clock();
  return c ? c() : ::time(nullptr);
}

void SetClock(std::function<time_t()> clock) { Clock() = std::move(clock); }

double SteadySeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct tm LocalTime(time_t t) {
  struct tm out {};
  localtime_r(&t, &out);
  return out;
}

void InitTimeZone() { tzset(); }

}  // namespace platform

// Runs one command and writes its wall time, its peak resident size and its
// exit status into a file, for the benchmark suite (bench/run.py):
//
//   bench_spawn RESULT-FILE command [arguments...]
//
// RESULT-FILE gets one line "seconds peak-KiB status user-seconds
// system-seconds" (status 128 + n after signal n). The command is forked from this small process rather than from
// the Python runner, because a child's peak resident size counts the memory
// of the process it was forked from until it calls exec.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_spawn RESULT-FILE command [arguments...]\n");
    return 2;
  }
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench_spawn: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror("bench_spawn: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("bench_spawn: wait4");
    return 2;
  }
  const double seconds = Now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror("bench_spawn: result file");
    return 2;
  }
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
  std::fprintf(out, "%.9f %ld %d %.6f %.6f\n", seconds, usage.ru_maxrss, code, secs(usage.ru_utime),
               secs(usage.ru_stime));
  std::fclose(out);
  return 0;
}

// Signal handlers. Everything here after a signal avoids the heap and stdio:
// texts are built in fixed buffers and written with write(2).
#include "core/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "core/busy_registry.h"
#include "core/log_stream.h"
#include "core/settings.h"

namespace {

// Shared between normal code and the handlers, hence the type that a signal cannot catch half
// written.
volatile sig_atomic_t gLogFinished = 0;

// write(2) until all of text is written or an error other than EINTR.
void WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write cut short by a signal before any byte went out is tried again. A partial write just
    // moves done forward, and a result of 0 ends the loop, which could otherwise spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A fixed text buffer for the handlers.
class SafeText {
 public:
  // Text beyond the 2048 bytes is dropped. The buffer has no terminating zero; len_ alone marks
  // its end.
  SafeText& Add(const char* s) {
    while (*s != '\0' && len_ < sizeof buf_) buf_[len_++] = *s++;
    return *this;
  }
  SafeText& Add(unsigned long long v) {
    char digits[24];
    int n = 0;
    do {
      // The digits come out last first, so 305 is stored as 5, 0, 3 and copied backwards. The loop
      // body runs once even for 0, which gives "0".
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0 && len_ < sizeof buf_) buf_[len_++] = digits[--n];
    return *this;
  }
  SafeText& AddSigned(long long v) {
    if (v < 0) {
      Add("-");
      // Negating the smallest long long directly would overflow, so 1 is added first and given
      // back in unsigned arithmetic: -5 becomes 4, then 5.
      return Add(static_cast<unsigned long long>(-(v + 1)) + 1);
    }
    return Add(static_cast<unsigned long long>(v));
  }
  SafeText& Add2(int v) {  // two digits
    char s[3] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10), '\0'};
    return Add(s);
  }
  // "%d.%m.%Y %H:%M:%S" of the current local time.
  SafeText& AddNow() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    Add2(t.tm_mday).Add(".").Add2(t.tm_mon + 1).Add(".").Add(static_cast<unsigned long long>(t.tm_year) + 1900);
    return Add(" ").Add2(t.tm_hour).Add(":").Add2(t.tm_min).Add(":").Add2(t.tm_sec);
  }
  void WriteTo(int fd) const { WriteAll(fd, std::string_view(buf_, len_)); }

 private:
  char buf_[2048];
  size_t len_ = 0;
};

constexpr const char* kDashes = "--------------------------------------\n";

void WriteCrashReport() {
  SafeText().Add("Internal Error!!! Please, read report.err in documentation.\n").WriteTo(STDOUT_FILENO);
  // Appending keeps the earlier reports. When the file cannot be opened, the console message above
  // has already gone out.
  int fd = open("Bravik.err", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  SafeText block;
  block.Add(kDashes).AddNow().Add(" Bravik ").Add(kVersion).Add("\n");
  block.Add("Check point: ").Add(static_cast<unsigned long long>(CheckPoint)).Add("\n").Add(kDashes);
  block.WriteTo(fd);
  close(fd);
}

void EndAfterSignal() {
  // _exit runs neither atexit handlers nor destructors, so the log's end and the busy flags must
  // be dealt with here first.
  FinishLogFromSignal();
  RemoveRegisteredBusyFlags();
  _exit(255);
}

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigfillset(&sa.sa_mask);  // no second signal while one is handled
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void ResetSignals() { gLogFinished = 0; }

void MarkLogFinished() { gLogFinished = 1; }

void FinishLogFromSignal() {
  if (gLogFinished) return;
  // Set before the work starts, so a second call finds it done.
  gLogFinished = 1;
  int fd = Log().fileDescriptor();
  // Text the log still holds in memory goes out first: it belongs before the "stopped." line and
  // would be lost at _exit.
  WriteAll(STDOUT_FILENO, Log().pendingConsoleText());
  if (fd >= 0) {
    WriteAll(fd, Log().pendingFileText());
    const char* stopped = "--- Bravik ";
    SafeText().Add(stopped).Add(kVersion).Add(" stopped.\n").WriteTo(STDOUT_FILENO);
    SafeText line;
    // The signal may have come in the middle of a log line; the newline keeps the last entry on
    // its own line.
    if (!Log().atLineStart()) line.Add("\n");
    line.AddNow().Add(" ").Add(stopped).Add(kVersion).Add(" stopped.\n");
    line.WriteTo(fd);
  }
  // The last-run record, as the exit handler keeps it: only after a
  // complete start-up.
  const std::string& name = Cfg().lastRunFileName;
  if (name.empty() || Run().startTime == 0 || Run().dryRun) return;
  // Without O_TRUNC an existing record keeps its text; a missing one is made empty, as only its
  // time matters. O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting
  // on a pipe.
  int record = open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (record >= 0) close(record);
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = Run().startTime;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  // A failed open skips utimensat, so errno below still tells why the open failed.
  if (record < 0 || utimensat(AT_FDCWD, name.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
    SafeText msg;
    msg.Add("Unable to set modification time for file '").Add(name.c_str()).Add("'. Errno: ");
    msg.AddSigned(errno).Add("\n").WriteTo(STDOUT_FILENO);
  }
}

// The report is written before the log is finished, so it is on disk even if a further fault ends
// the process there.
void CrashHandler(int) {
  WriteCrashReport();
  SafeText().Add("bravik: status 255: internal error, see Bravik.err\n").WriteTo(STDERR_FILENO);
  EndAfterSignal();
}

void TerminationHandler(int sig) {
  SafeText()
      .Add("bravik: status 255: stopped by signal ")
      .Add(static_cast<unsigned long long>(sig))
      .Add("\n")
      .WriteTo(STDERR_FILENO);
  EndAfterSignal();
}

TerminationSignalsHeld::TerminationSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
  // The old mask is saved, so holders can be nested: the inner one's end restores a mask in which
  // the signals are still blocked.
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void InstallSignalHandlers() {
  // A fault inside the crash handler itself gets the default action.
  for (int sig : {SIGSEGV, SIGILL, SIGBUS}) Install(sig, CrashHandler, SA_RESETHAND);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) Install(sig, TerminationHandler, 0);
}

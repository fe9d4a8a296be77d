// The log: levels, visibility, time stamps. Each line is written and
// flushed as a whole when its line feed comes (or when the next message
// begins, the log is closed or an error line is written), so the log file is
// complete up to the last whole line; a line no longer costs a system call
// per piece. While a scan gathers lines (SetBatching), a few of them go out
// in one write, never more than a second late while lines keep coming.
#include "core/log_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/platform.h"
#include "core/run_failures.h"
#include "core/settings.h"
#include "core/sys_error.h"

namespace {

int gLogLevel = -1;

// Lines gathered beyond this many bytes are written at the next line end.
constexpr size_t kBatchBytes = 4096;

// The text up to and including its last line feed; all of it when whole is
// false.
size_t WritableLength(std::string_view text, bool wholeLines) {
  if (!wholeLines) return text.size();
  const size_t lf = text.rfind('\n');
  return lf == std::string_view::npos ? 0 : lf + 1;
}

// One write of the whole text where the file takes it at once (an O_APPEND
// file does), so that two copies appending to one log never cut each
// other's lines.
bool WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || u == 127;
}

// A piece as it may be shown: every control byte becomes '?', except a line
// feed that ends the piece (the line end of the message). Names, subjects
// and control lines from the network reach the log, and none of their bytes
// may start a line without a time stamp or drive the sysop's terminal.
std::string_view Shown(std::string_view text, std::string& buf) {
  const size_t body = !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
  size_t i = 0;
  while (i < body && !IsControl(text[i])) ++i;
  if (i == body) return text;
  buf.assign(text);
  for (; i < body; ++i)
    if (IsControl(buf[i])) buf[i] = '?';
  return buf;
}

}  // namespace

void ResetLog() {
  Log().Reset();
  gLogLevel = -1;
}

// Never destroyed: the exit handler, which runs from atexit and from the
// signal handlers, still writes to it after static destructors may have run.
LogStream& Log() {
  static LogStream* log = new LogStream;
  return *log;
}

int& LogLevel() { return gLogLevel; }

LogStream::~LogStream() { Close(); }

bool LogStream::Open(const std::string& name) {
  if (name.empty()) {
    WriteError("Log file is not specified\n");
    return true;
  }
  Close();
  // Never through a link: a link planted for the log would have its
  // target written.
  platform::File f = platform::OpenForWriting(name, true);
  file_ = f.IsOpen() ? fdopen(f.fd(), "a") : nullptr;
  if (file_ != nullptr) f.Release();
  atLineStart_ = true;
  if (file_ == nullptr) {
    WriteError("Unable to open log file '" + name + "'" + Because(errno) + "\n");
    MarkFailure("the log file '" + name + "' could not be opened");
    return true;
  }
  fd_ = fileno(file_);
  return true;
}

bool LogStream::SetBatching(bool on) {
  const bool was = batching_;
  if (was && !on) Flush();
  if (on && !was) {
    batchConsole_ = consoleSink_ || !platform::StdoutIsTerminal();
    batchSince_ = platform::Now();
    // Room enough that gathering does not move the text the signal
    // handlers may write out.
    pendingFile_.reserve(2 * kBatchBytes);
    pendingConsole_.reserve(2 * kBatchBytes);
  }
  batching_ = on;
  return was;
}

void LogStream::FlushLines() { Flush(batching_); }

void LogStream::Close() {
  Flush();
  if (file_ == nullptr) return;
  fflush(file_);
  fclose(file_);
  file_ = nullptr;
  fd_ = -1;
}

void LogStream::Reset() {
  Close();
  pendingConsole_.clear();
  pendingFile_.clear();
  threshold_ = 0;
  itemLevel_ = 0;
  routine_ = false;
  quiet_ = false;
  atLineStart_ = true;
  batching_ = false;
  consoleToError_ = false;
  stampTime_ = -1;
}

void LogStream::WriteError(std::string_view text) {
  Flush();
  WriteErrorNow(text);
}

void LogStream::WriteErrorNow(std::string_view text) {
  if (errorSink_) {
    errorSink_(text);
    return;
  }
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

// Levels 0-99 go to the file, 100-199 to both, 200 and up to the console; a
// piece shows when its level minus its hundred is at most the threshold.
bool LogStream::Visible(unsigned level) const {
  if (level < 100) return level <= threshold_;
  if (level < 200) return level - 100 <= threshold_;
  return level - 200 <= threshold_;
}

std::string_view LogStream::Stamp(time_t t) {
  if (t != stampTime_) {
    struct tm tm = platform::LocalTime(t);
    stampLen_ = strftime(stamp_, sizeof stamp_, "%d.%m.%Y %H:%M:%S ", &tm);
    stampTime_ = t;
  }
  return std::string_view(stamp_, stampLen_);
}

void LogStream::WritePiece(std::string_view piece) {
  if (!Visible(itemLevel_)) return;
  std::string buf;
  const std::string_view text = Shown(piece, buf);
  const bool toFile = itemLevel_ < 200 && (file_ != nullptr || fileSink_);
  time_t now = 0;
  if (atLineStart_ && (toFile || batching_)) now = platform::Now();
  // A line of a later second than the lines waiting sends them first.
  if (atLineStart_ && batching_ && now != batchSince_) {
    Flush(true);
    batchSince_ = now;
  }
  if (itemLevel_ >= 100 && (!quiet_ || itemLevel_ >= 200 || (itemLevel_ == 100 && !routine_)))
    pendingConsole_.append(text);
  if (toFile) {
    if (atLineStart_) pendingFile_.append(Stamp(now));
    pendingFile_.append(text);
  }
  atLineStart_ = false;
  if (text.empty() || text.back() != '\n') return;
  if (!batching_) {
    Flush();
  } else if (pendingFile_.size() >= kBatchBytes || pendingConsole_.size() >= kBatchBytes) {
    Flush(true);
  } else if (!batchConsole_ && !pendingConsole_.empty()) {
    WriteConsole(pendingConsole_);  // a terminal sees each line when it ends
    pendingConsole_.clear();
  }
}

void LogStream::WriteConsole(std::string_view text) {
  if (consoleToError_) {
    WriteErrorNow(text);
    return;
  }
  WriteOutput(text);
}

void LogStream::WriteOutput(std::string_view text) {
  if (consoleSink_) {
    consoleSink_(text);
    return;
  }
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

void LogStream::WriteFile(std::string_view text) {
  if (fileSink_) {
    fileSink_(text);
  } else if (file_ != nullptr) {
    if (!WriteAllTo(fd_, text)) MarkFailure("the log file could not be written");
  }
}

void LogStream::Flush(bool wholeLines) {
  if (size_t n = WritableLength(pendingConsole_, wholeLines); n > 0) {
    WriteConsole(std::string_view(pendingConsole_).substr(0, n));
    pendingConsole_.erase(0, n);
  }
  if (size_t n = WritableLength(pendingFile_, wholeLines); n > 0) {
    WriteFile(std::string_view(pendingFile_).substr(0, n));
    pendingFile_.erase(0, n);
  }
}

LogStream& LogStream::operator<<(const char* text) {
  if (text != nullptr) *this << std::string_view(text);
  return *this;
}

LogStream& LogStream::operator<<(std::string_view text) {
  if (text.empty()) return *this;
  WritePiece(text);
  if (text.back() == '\n') atLineStart_ = true;
  return *this;
}

LogStream& LogStream::operator<<(char c) {
  WritePiece(std::string_view(&c, 1));
  if (c == '\n') atLineStart_ = true;
  return *this;
}

LogStream& LogStream::operator<<(long long v) {
  char buf[32];
  int n = snprintf(buf, sizeof buf, "%lld", v);
  WritePiece(std::string_view(buf, static_cast<size_t>(n)));
  return *this;
}

LogStream& LogStream::operator<<(unsigned long long v) {
  char buf[32];
  int n = snprintf(buf, sizeof buf, "%llu", v);
  WritePiece(std::string_view(buf, static_cast<size_t>(n)));
  return *this;
}

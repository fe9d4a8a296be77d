// The log: levels, visibility, time stamps. Each line is written and
// flushed as a whole when its line feed comes (or when the next message
// begins, the log is closed or an error line is written), so the log file is
// complete up to the last whole line; a line no longer costs a system call
// per piece.
#include "core/log_stream.h"

#include <cstring>
#include <ctime>

#include "core/platform.h"
#include "core/run_failures.h"
#include "core/settings.h"
#include "core/sys_error.h"

namespace {

int gLogLevel = -1;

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
  file_ = fopen(name.c_str(), "a");
  atLineStart_ = true;
  if (file_ == nullptr) {
    WriteError("Unable to open log file '" + name + "'" + Because(errno) + "\n");
    MarkFailure("the log file '" + name + "' could not be opened");
    return true;
  }
  fd_ = fileno(file_);
  return true;
}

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
  atLineStart_ = true;
}

void LogStream::WriteError(std::string_view text) {
  Flush();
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

void LogStream::WritePiece(std::string_view piece) {
  if (!Visible(itemLevel_)) return;
  std::string buf;
  const std::string_view text = Shown(piece, buf);
  if (itemLevel_ >= 100) pendingConsole_.append(text);
  if (itemLevel_ < 200 && (file_ != nullptr || fileSink_)) {
    if (atLineStart_) {
      struct tm t = platform::LocalTime(platform::Now());
      char stamp[32];
      size_t n = strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S ", &t);
      pendingFile_.append(stamp, n);
    }
    pendingFile_.append(text);
  }
  atLineStart_ = false;
  if (!text.empty() && text.back() == '\n') Flush();
}

void LogStream::Flush() {
  if (!pendingConsole_.empty()) {
    if (consoleSink_) {
      consoleSink_(pendingConsole_);
    } else {
      fwrite(pendingConsole_.data(), 1, pendingConsole_.size(), stdout);
      fflush(stdout);
    }
    pendingConsole_.clear();
  }
  if (!pendingFile_.empty()) {
    if (fileSink_) {
      fileSink_(pendingFile_);
    } else if (file_ != nullptr) {
      if (fwrite(pendingFile_.data(), 1, pendingFile_.size(), file_) != pendingFile_.size() || fflush(file_) != 0)
        MarkFailure("the log file could not be written");
    }
    pendingFile_.clear();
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

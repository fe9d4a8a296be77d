// The one log of the program. Every message is a level, pieces and a line
// end:  Log().Level(102) << "Scanning message base '" << name << "'" << '\n';
// Levels below 100 go to the log file only, 100-199 to console and file, 200
// and above to the console only; a piece shows when its level minus its
// hundred is at most the threshold.
#ifndef BRAVIK_CORE_LOG_STREAM_H_
#define BRAVIK_CORE_LOG_STREAM_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

class LogStream {
 public:
  LogStream() = default;
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // Opens (appending) the log file; reports on stderr and stays without a
  // file when it cannot be opened. Always returns true: the program goes on
  // without a log file.
  bool Open(const std::string& name);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  void SetLogLevel(unsigned threshold) { threshold_ = threshold; }
  unsigned threshold() const { return threshold_; }

  // A new message: what an earlier one left without its line end is
  // written out first (while lines are gathered, it stays with them).
  LogStream& Level(unsigned level) {
    if (!batching_ && (!pendingConsole_.empty() || !pendingFile_.empty())) Flush();
    itemLevel_ = level;
    routine_ = false;
    return *this;
  }
  // A message of the run's routine at that level (the "started." and
  // "stopped." lines): the log file has it as any other, a quiet console
  // leaves it out.
  LogStream& Routine(unsigned level) {
    Level(level);
    routine_ = true;
    return *this;
  }

  // -q: the console shows only the errors and other lines of level 100 that
  // are not routine, and what is for the console alone (200 and above); the
  // log file is as its threshold says.
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // Gathers whole lines and writes them a few at a time: when a few KB are
  // gathered, when a line comes in a later second than the first one
  // waiting, and at FlushLines, Close, WriteError and the end of gathering.
  // Every write holds whole lines only (two copies may append to one log);
  // a console that is a terminal still gets every line when it ends.
  // Returns whether lines were gathered before.
  bool SetBatching(bool on);
  // Writes the whole lines waiting (before another program runs, at the end
  // of a ScanDir).
  void FlushLines();
  // Whether a piece at this level would be visible anywhere.
  bool Visible(unsigned level) const;

  LogStream& operator<<(const char* text);
  LogStream& operator<<(std::string_view text);
  LogStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
  // A line feed (alone, or ending a text piece) makes the next piece begin
  // a new line, visible or not. Every other control byte of a piece, a line
  // feed inside a text included, is shown as '?'.
  LogStream& operator<<(char c);
  LogStream& operator<<(int v) { return *this << static_cast<long long>(v); }
  LogStream& operator<<(long v) { return *this << static_cast<long long>(v); }
  LogStream& operator<<(long long v);
  LogStream& operator<<(unsigned v) { return *this << static_cast<unsigned long long>(v); }
  LogStream& operator<<(unsigned long v) { return *this << static_cast<unsigned long long>(v); }
  LogStream& operator<<(unsigned long long v);

  // Test seams: replace the console (stdout) and file outputs. A null
  // function restores the default.
  void SetConsoleSink(std::function<void(std::string_view)> sink) { consoleSink_ = std::move(sink); }
  // A file sink takes the place of the log file: it receives the file's
  // lines (with their time stamps) as if a file were open.
  void SetFileSink(std::function<void(std::string_view)> sink) { fileSink_ = std::move(sink); }
  // The error stream (stderr): the reader's and the log's own complaints
  // that are not log messages ("Unable to open log file ...").
  void SetErrorSink(std::function<void(std::string_view)> sink) { errorSink_ = std::move(sink); }
  void WriteError(std::string_view text);
  // Output for scripts (--check --json): standard output as it is, while
  // the console's lines go to the error stream (ConsoleToErrorStream).
  void WriteOutput(std::string_view text);
  void ConsoleToErrorStream(bool on) { consoleToError_ = on; }

  // For the signal handlers, which may not call into stdio: the descriptor
  // of the open log file (-1 without one) and whether the next piece begins
  // a line.
  // The pieces of the line being collected, not yet written, are for them
  // to write first (the log is complete up to the step that was cut short).
  int fileDescriptor() const { return fd_; }
  bool atLineStart() const { return atLineStart_; }
  std::string_view pendingConsoleText() const { return pendingConsole_; }
  std::string_view pendingFileText() const { return pendingFile_; }

  // Back to the state before start-up (closed, threshold 0, at line start).
  // The sinks stay: their owner (a test's capture) removes them.
  void Reset();

 private:
  void WritePiece(std::string_view text);
  // Writes the collected pieces to the console and the file, each output
  // with one write and one flush; with wholeLines, only up to the last line
  // end of each.
  void Flush(bool wholeLines = false);
  void WriteConsole(std::string_view text);
  void WriteErrorNow(std::string_view text);
  void WriteFile(std::string_view text);
  // The time stamp of a line begun at t, formatted once per second.
  std::string_view Stamp(time_t t);

  FILE* file_ = nullptr;
  int fd_ = -1;
  unsigned threshold_ = 0;
  unsigned itemLevel_ = 0;
  bool routine_ = false;
  bool quiet_ = false;
  // The pieces of the line being written, per output: a line reaches each
  // output whole, with one write, when its line feed comes.
  std::string pendingConsole_;
  std::string pendingFile_;
  bool atLineStart_ = true;
  bool batching_ = false;
  bool consoleToError_ = false;
  bool batchConsole_ = false;  // the console is no terminal: its lines wait too
  time_t batchSince_ = 0;      // the second of the first line waiting
  time_t stampTime_ = -1;
  char stamp_[32] = {};
  size_t stampLen_ = 0;
  std::function<void(std::string_view)> consoleSink_;
  std::function<void(std::string_view)> fileSink_;
  std::function<void(std::string_view)> errorSink_;
};

// The global log.
LogStream& Log();
// A closed log at its default level (ResetAllState).
void ResetLog();

// The configured `LogLevel:` value, -1 until it is read. Detail output
// (dumps, traces) is produced only when it is at least 5.
int& LogLevel();
inline bool DetailLog() { return LogLevel() >= 5; }

#endif  // BRAVIK_CORE_LOG_STREAM_H_

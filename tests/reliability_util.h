// Helpers of the reliability tests: numbered test messages in *.MSG bases,
// a census of where every message is (bases, packets) with the damage it
// finds, and runs of the program that can be killed at any moment or get a
// file-size limit.
#ifndef BRAVIK_TESTS_RELIABILITY_UTIL_H_
#define BRAVIK_TESTS_RELIABILITY_UTIL_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/platform.h"

namespace reliability {

// Whether the long forms of the loops run (BRAVIK_RELIABILITY=long, as
// `make reliability` sets it); `make check` runs the short ones.
bool LongForm();

// A test message is known by its number: subject "Message <n>" and a body
// "Number <n>" followed by `fill` bytes of text, so that a message cut short
// or mixed with another is seen.
std::string Subject(int n);
std::string Body(int n, size_t fill);
// Reads the number back from a subject and body; -1 when they do not belong
// to one intact test message. (A file attach has file names in its subject:
// only a subject of the "Message" form must match the number.)
int NumberOf(const std::string& subject, const std::string& body);

// Writes messages first..first+count-1 into the *.MSG directory as
// <number>.msg, netmail from 2:5020/1 to the node of `to` (the node
// changes with the number: to + n % nodes).
struct NetmailSpec {
  uint16_t zone = 2, net = 5020, firstNode = 2;
  int nodes = 4;
  size_t fill = 200;
  uint16_t attr = 0x0001;  // Pvt
  // When set: the message is a file attach whose subject this gives.
  std::function<std::string(int)> attach;
};
void WriteNetmail(const std::string& dir, int first, int count, const NetmailSpec& spec = {});

// Where the messages are.
struct Census {
  std::map<int, int> inBases;       // number -> times found in *.MSG bases
  std::map<int, int> inPackets;     // number -> times found in packets
  std::vector<std::string> damage;  // what is wrong, one line each
  std::vector<std::string> flags;   // busy and temporary flags found
  std::vector<std::string> others;  // other files left (temporary files)
  int packets = 0;
  int badMessageFiles = 0;  // *.MSG files that are not intact test messages
  // Times the message is stored anywhere.
  int Count(int n) const;
};
// Fails the test for each damage the census found and for each message
// 1..count it did not find; returns how many it found more than once.
int ExpectAllThere(const Census& c, int count, const std::string& when);
// The same, and fails for every flag and other file left.
int ExpectAllThereAndNothingLeft(const Census& c, int count, const std::string& when);
// Every *.MSG file of the directory (not recursive).
void CountBase(const std::string& dir, Census& c);
// Every packet under the directory (recursive: zone and point directories;
// *.?ut, *.pkt and APKT packets), each checked to end in its terminator;
// every *.bsy / *.bvk flag is listed.
void CountOutbound(const std::string& dir, Census& c);
// One packet file; damage is reported under its name.
void CountPacket(const std::string& path, Census& c);
// A Squish base (path without .sqd/.sqi) or a JAM base (without .jhr/...),
// checked by walking its files byte by byte, independent of the library:
// Squish: the base header, the message chain both ways, the free chain, no
// frame overlapping another, the index records in chain order with the
// frames' UMSGIDs, no frame past end_frame (bytes there, an append cut
// short, belong to no frame); JAM: the header block, every index record's
// header (signature, number, subfields inside it and below 64 KB, text
// inside .jdt), ActiveMsgs, and every header of .jhr in one walk with no
// live one that the index does not name. The base must read whole as it
// is, whether or not a journal lies beside it.
// Every live message is counted in inBases.
void CountSquish(const std::string& path, Census& c);
void CountJam(const std::string& path, Census& c);
// A base by the name a configuration gives it: "@path" JAM, "$path"
// Squish, else a *.MSG directory.
void CountNamed(const std::string& name, Census& c);

// A run of the built program in the background, its output into files of
// the directory (run.out, run.err, overwritten each run).
struct RunOptions {
  std::vector<std::string> args;
  uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes, 0: none (SIGXFSZ ignored)
};
pid_t Start(const std::string& cwd, const RunOptions& options);
// Waits for the run; its exit status, 128 + signal when a signal ended it.
int Wait(pid_t pid);
// Sleeps that long (through signals).
void SleepMicros(long micros);
// Kills the run with SIGKILL after `micros` microseconds unless it ended
// before; true when it was killed (false: it had finished).
bool KillAfter(pid_t pid, long micros, int* status = nullptr);
// Kills spread over a run: each comes at a random moment up to a bound that
// starts as the time of a whole run and shrinks, by half at the most,
// whenever a run ends before its kill (a machine faster than the timed run,
// a warm cache, a run with less to do), so that a loop gets its kills on any
// machine.
class KillClock {
 public:
  explicit KillClock(long micros) : bound_(micros > 1 ? micros : 1) {}
  // Kills `pid` at a random moment unless it ends first; true when killed.
  bool Kill(pid_t pid, std::mt19937& rng, int* status = nullptr);
  long bound() const { return bound_; }

 private:
  long bound_;
};
// Runs to the end and returns the status.
int RunToEnd(const std::string& cwd, const RunOptions& options);
// Runs to the end and returns how long it took in microseconds (a first
// bound for a KillClock); the status into `status`.
long TimedRun(const std::string& cwd, const RunOptions& options, int* status = nullptr);
// What the last run printed (run.out and run.err).
std::string Output(const std::string& cwd);

// The path of strace found in PATH, or empty.
std::string FindStrace();

// The program's start-up (without its signal handlers), the unpacking with
// `unpack`, the scan and the exit handler, in this process with `dir` as the
// current directory and configuration bravik.cfg, with the platform's fault
// plan set; the state is reset before and after. 0, or -1 when start-up
// failed.
int RunHere(const std::string& dir, bool unpack = false, const platform::FaultPlan& faults = {});

}  // namespace reliability

#endif  // BRAVIK_TESTS_RELIABILITY_UTIL_H_

/*
 * Writes numbered test messages, runs the program over them and then finds out where each message
 * ended up by parsing the files directly. The program runs either as a child process, which can be
 * killed or limited in file size, or inside the test process. One Census is passed through the
 * counting functions: an intact message raises inBases or inPackets under its number, and a broken
 * one becomes a line in damage. Counting itself fails no test; ExpectAllThere turns the finished
 * census into failures, so every place a message may be in has to be counted first. A child from
 * Start has to be reaped by Wait or KillAfter.
 */
#include "tests/reliability_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/run.h"
#include "app/state.h"
#include "bases/msg_test_files.h"
#include "bases/pkt_format.h"
#include "core/byte_order.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace reliability {

bool LongForm() {
  const char* v = std::getenv("BRAVIK_RELIABILITY");
  // Only the exact value "long" selects the long loops; an unset variable or a value such as "1"
  // selects the short ones.
  return v != nullptr && std::string(v) == "long";
}

namespace fs = std::filesystem;

std::string Subject(int n) { return "Message " + std::to_string(n); }

// Body(7, 3) gives "Number 7\rxxx\rEnd 7\r". The number stands at both ends, so a lost tail or the
// tail of another message no longer matches in NumberOf.
std::string Body(int n, size_t fill) {
  return "Number " + std::to_string(n) + "\r" + std::string(fill, 'x') + "\rEnd " + std::to_string(n) + "\r";
}

int NumberOf(const std::string& subject, const std::string& body) {
  // Searching for the word, instead of expecting it at the start, skips the control lines that
  // WriteNetmail puts before the body.
  const size_t at = body.find("Number ");
  if (at == std::string::npos) return -1;
  size_t p = at + 7;
  const size_t digits = p;
  while (p < body.size() && p - digits < 8 && body[p] >= '0' && body[p] <= '9') ++p;
  // At most 8 digits were taken, so stoi below cannot overflow an int; a ninth digit stands where
  // the CR must be and the body is refused.
  if (p == digits || p >= body.size() || body[p] != '\r') return -1;
  const int n = std::stoi(body.substr(digits, p - digits));
  ++p;
  while (p < body.size() && body[p] == 'x') ++p;
  const std::string tail = "\rEnd " + std::to_string(n) + "\r";
  // Only the bytes at p are compared, so lines added behind the body are accepted. The length of
  // the fill is not checked, only that nothing but 'x' stands before the tail.
  if (body.compare(p, tail.size(), tail) != 0) return -1;
  // A file attach names its files in the subject; every other test message
  // carries its number there.
  if (subject.rfind("Message ", 0) == 0 && subject != Subject(n)) return -1;
  return n;
}

void WriteNetmail(const std::string& dir, int first, int count, const NetmailSpec& spec) {
  fs::create_directories(dir);
  for (int n = first; n < first + count; ++n) {
    msgtest::RawHeader h;
    h.subject = Subject(n);
    h.origNet = 5020;
    h.origNode = 1;
    h.destNet = spec.net;
    // With the default spec message 5 goes to node 2 + 5 % 4 = 3. spec.nodes must not be 0.
    h.destNode = static_cast<uint16_t>(spec.firstNode + n % spec.nodes);
    h.attr = spec.attr;
    if (spec.attach) {
      h.attr |= 0x0010;  // file attached
      h.subject = spec.attach(n);
    }
    // The raw header gets only net and node here; the zones are in the INTL line. Adding n to
    // 10000000 gives each message its own MSGID with eight digits.
    std::string text = "\x01INTL " + std::to_string(spec.zone) + ":" + std::to_string(h.destNet) + "/" +
                       std::to_string(h.destNode) + " 2:5020/1\r\x01MSGID: 2:5020/1 " + std::to_string(10000000 + n) +
                       "\r" + Body(n, spec.fill);
    msgtest::WriteBytes(dir + "/" + std::to_string(n) + ".msg", msgtest::MsgBytes(h, text));
  }
}

// A message found once in a base and once in a packet counts as 2. The maps are searched with find
// because [] would add an entry for each number asked about.
int Census::Count(int n) const {
  int c = 0;
  if (auto it = inBases.find(n); it != inBases.end()) c += it->second;
  if (auto it = inPackets.find(n); it != inPackets.end()) c += it->second;
  return c;
}

// A lost message fails the test, a duplicate is only counted, which leaves it to the caller
// whether duplicates are allowed. Numbers outside 1..count are not looked at.
int ExpectAllThere(const Census& c, int count, const std::string& when) {
  for (const std::string& d : c.damage) ADD_FAILURE() << when << ": " << d;
  int twice = 0;
  for (int n = 1; n <= count; ++n) {
    const int k = c.Count(n);
    if (k == 0) ADD_FAILURE() << when << ": message " << n << " is lost";
    if (k > 1) ++twice;
  }
  return twice;
}

// Only CountOutbound fills flags and others, so for a census made from bases alone this adds
// nothing to ExpectAllThere.
int ExpectAllThereAndNothingLeft(const Census& c, int count, const std::string& when) {
  for (const std::string& f : c.flags) ADD_FAILURE() << when << ": flag left: " << f;
  for (const std::string& f : c.others) ADD_FAILURE() << when << ": file left: " << f;
  return ExpectAllThere(c, count, when);
}

namespace {

// Only the name is folded to lower case, so `ext` must be given in lower case.
bool EndsWithNoCase(const std::string& name, const std::string& ext) {
  if (name.size() < ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char a = name[name.size() - ext.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != ext[i]) return false;
  }
  return true;
}

// A name ending in .bvu is judged by what stands before that suffix: "a.pkt.bvu" is tested as
// "a.pkt". In the last test the dot must be the fourth character from the end, so "1.out" matches
// and "layout" does not.
bool IsPacketName(const std::string& name) {
  if (EndsWithNoCase(name, ".bvu")) return IsPacketName(name.substr(0, name.size() - 4));  // claimed for unpacking
  if (EndsWithNoCase(name, ".pkt")) return true;
  // ?UT: out, cut, hut, dut, iut
  return name.size() > 4 && name[name.size() - 4] == '.' && EndsWithNoCase(name, "ut");
}

// Names of the form ?LO. CountOutbound neither opens these files nor lists them as leftovers.
bool IsFileListName(const std::string& name) {
  return name.size() > 4 && name[name.size() - 4] == '.' && EndsWithNoCase(name, "lo");
}

}  // namespace

void CountBase(const std::string& dir, Census& c) {
  std::error_code ec;
  // With the error code a directory that cannot be opened gives an empty loop instead of an
  // exception; its messages then show up as lost in ExpectAllThere.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!EndsWithNoCase(name, ".msg")) continue;
    const std::string bytes = msgtest::ReadBytes(e.path().string());
    int n = -1;
    // The text starts behind a 190-byte header and must end in a NUL, so a file cut off before its
    // last byte is damage.
    if (bytes.size() > 190 && bytes.back() == '\0') {
      std::string subject(bytes.data() + 72, 72);
      // A subject that fills its field has no NUL; then all 72 bytes belong to it.
      subject.resize(subject.find('\0') == std::string::npos ? 72 : subject.find('\0'));
      // Leaves out the header and the closing NUL: of 400 bytes, the 209 from offset 190 to 398
      // are the text.
      n = NumberOf(subject, bytes.substr(190, bytes.size() - 191));
    }
    if (n < 0) {
      ++c.badMessageFiles;
      c.damage.push_back("message file " + e.path().string() + " (" + std::to_string(bytes.size()) +
                         " bytes) is not an intact message");
      continue;
    }
    ++c.inBases[n];
  }
}

void CountPacket(const std::string& path, Census& c) {
  const std::string bytes = msgtest::ReadBytes(path);
  // Counted before any check, so a damaged packet is included in the number.
  ++c.packets;
  if (bytes.size() < kMinPacketSize) {
    c.damage.push_back("packet " + path + " has " + std::to_string(bytes.size()) + " bytes");
    return;
  }
  size_t pos = kPktHeaderSize;
  PackedMsgView v;
  for (;;) {
    // Kept because the walk moves `pos` on; the damage lines name the offset where the step began.
    const size_t at = pos;
    WalkStep step = NextPackedMsg(bytes, pos, v);
    if (step == WalkStep::End) return;
    if (step != WalkStep::Message) {
      c.damage.push_back("packet " + path + " does not end in its terminator (" +
                         (step == WalkStep::Bad ? "bad message type" : "cut short") + " at " + std::to_string(at) +
                         " of " + std::to_string(bytes.size()) + ")");
      return;
    }
    const int n = NumberOf(std::string(v.subject), std::string(v.text));
    if (n < 0) {
      c.damage.push_back("packet " + path + " holds a damaged message at " + std::to_string(at));
      // The walk can go on, since the message was delimited properly and only its content is
      // wrong. A failed step above ends the walk, as the start of the next message is then
      // unknown.
      continue;
    }
    ++c.inPackets[n];
  }
}

void CountOutbound(const std::string& dir, Census& c) {
  std::error_code ec;
  // The iterator is advanced by hand because the plain ++ of a range loop would throw on an error,
  // while increment reports it in `ec`.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    const std::string path = it->path().string();
    if (IsPacketName(name)) {
      CountPacket(path, c);
    } else if (EndsWithNoCase(name, ".bsy") || EndsWithNoCase(name, ".bvk")) {
      c.flags.push_back(path);
    } else if (!IsFileListName(name)) {
      c.others.push_back(path);
    }
  }
}

namespace {

// The child's side of Start: outputs into run.out and run.err, or both into
// the pipe `toParent` (not -1), which a file-size limit does not touch.
pid_t StartChild(const std::string& cwd, const RunOptions& options, int toParent) {
  // The parent returns here with the child's pid, or -1 when fork failed; everything below runs in
  // the child.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child leaves with _exit, so it neither runs the test process's exit handlers nor flushes
  // its copied output buffers. Status 126 means that the preparation failed, 127 that the program
  // could not be executed.
  if (chdir(cwd.c_str()) != 0) _exit(126);
  int out = toParent >= 0 ? toParent : open("run.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = toParent >= 0 ? toParent : open("run.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int null = open("/dev/null", O_RDONLY);
  if (out < 0 || err < 0 || null < 0) _exit(126);
  dup2(null, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // An ignored signal stays ignored across execv, so a write beyond the limit returns an error to
  // the program instead of killing it.
  signal(SIGXFSZ, SIG_IGN);
  if (options.fileSizeLimit) {
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = options.fileSizeLimit;
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
  }
  // The pointers refer to the strings in options.args, which stay alive until execv; the list must
  // end in a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(BRAVIK_BINARY));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(BRAVIK_BINARY, argv.data());
  _exit(127);
}

}  // namespace

pid_t Start(const std::string& cwd, const RunOptions& options) { return StartChild(cwd, options, -1); }

namespace {

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A run ended by SIGKILL gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is repeated; any other error, such as a child already reaped, gives -1.
    if (errno != EINTR) return -1;
  }
  return StatusOf(status);
}

void SleepMicros(long micros) {
  struct timespec ts;
  ts.tv_sec = micros / 1000000;
  ts.tv_nsec = (micros % 1000000) * 1000;
  // nanosleep writes the remaining time back into `ts`, so a repeated call sleeps only for the
  // rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool KillAfter(pid_t pid, long micros, int* status) {
  SleepMicros(micros);
  int raw = 0;
  // WNOHANG returns 0 while the run is still going. When it has ended, this call also reaps it, so
  // the caller must not wait for it again.
  pid_t done = waitpid(pid, &raw, WNOHANG);
  if (done == pid) {
    if (status) *status = StatusOf(raw);
    return false;
  }
  // A run that ends just before this line remains a zombie until Wait, so its pid cannot belong to
  // another process yet. The result is still true, but `status` then holds the run's own exit
  // status.
  kill(pid, SIGKILL);
  int s = Wait(pid);
  if (status) *status = s;
  return true;
}

bool KillClock::Kill(pid_t pid, std::mt19937& rng, int* status) {
  // With a bound of 1000, a run that ends before a kill due at 300 lowers the bound to 500, and
  // one missed at 800 lowers it to 800. It never falls below 1.
  const long at = std::uniform_int_distribution<long>(0, bound_)(rng);
  if (KillAfter(pid, at, status)) return true;
  // It ended within `at`: later kills come no later than that, or half as
  // late as before (never before the end of the run that was missed).
  bound_ = std::max(1L, std::max(at, bound_ / 2));
  return false;
}

long TimedRun(const std::string& cwd, const RunOptions& options, int* status) {
  const auto t0 = std::chrono::steady_clock::now();
  const int s = RunToEnd(cwd, options);
  if (status) *status = s;
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

int RunToEnd(const std::string& cwd, const RunOptions& options) {
  if (options.fileSizeLimit == 0) return Wait(Start(cwd, options));
  // Under a file-size limit the outputs come through a pipe and are stored
  // by this process.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = StartChild(cwd, options, fds[1]);
  // The parent's copy of the write end must be closed, or read would never report the end of the
  // output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // The pipe is emptied before the wait: a child that has filled it blocks in write and would
  // never end. A result of 0 means that no writer is left.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  const int status = Wait(pid);
  testutil::WriteFile(cwd + "/run.out", out);
  // Both streams are already in run.out. Emptying run.err keeps Output from returning text of an
  // earlier run.
  testutil::WriteFile(cwd + "/run.err", "");
  return status;
}

std::string Output(const std::string& cwd) {
  return testutil::ReadFile(cwd + "/run.out") + testutil::ReadFile(cwd + "/run.err");
}

// The handlers of the signals that the start-up takes over.
class SavedSignals {
 public:
  SavedSignals() {
    // With a null new action sigaction only reads the current one. Slot i of old_ belongs to
    // kSignals[i], so both arrays must keep the same length and order.
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], nullptr, &old_[i]);
  }
  void Restore() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }

 private:
  static constexpr std::array<int, 6> kSignals = {SIGSEGV, SIGILL, SIGBUS, SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 6> old_{};
};

int RunHere(const std::string& dir, bool unpack, const platform::FaultPlan& faults) {
  char* old = getcwd(nullptr, 0);
  // The change of directory comes first because the configuration path set below is relative.
  if (chdir(dir.c_str()) != 0) {
    free(old);
    return -1;
  }
  ResetAllState();
  platform::SetFaultPlan(faults);
  Run().configPath = "bravik.cfg";
  Run().unpackOnStart = unpack;
  // The program's own start-up installs its signal handlers; the test
  // process gets its own back after the run.
  SavedSignals saved;
  int status = RunOnce();
  saved.Restore();
  // Called directly, since the test process goes on after the run.
  ExitHandler();
  ResetAllState();
  // A failed return to the old directory gives -1 even after a good run, because later relative
  // paths would point to the wrong place.
  if (chdir(old) != 0) status = -1;
  free(old);
  return status;
}

// ---- Squish and JAM bases, walked without the library -----------------------------

namespace {

// A read beyond the end gives 0 instead of touching foreign memory. Short files thus yield zero
// fields, which the comparisons in the walks then report.
uint32_t Le32(const std::string& b, size_t at) { return at + 4 <= b.size() ? GetLe32(b, at) : 0; }
uint16_t Le16(const std::string& b, size_t at) { return at + 2 <= b.size() ? GetLe16(b, at) : 0; }

std::string CString(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

void CountStored(const std::string& where, const std::string& subject, const std::string& text, Census& c) {
  const int n = NumberOf(subject, text);
  if (n < 0) {
    c.damage.push_back(where + ": not an intact test message (subject '" + subject + "')");
    return;
  }
  ++c.inBases[n];
}

// `path` has no extension and serves to name the base in damage lines. The other fields come from
// the base header; `end` is the limit that frames must stay within.
struct SquishFiles {
  std::string path, sqd, sqi;
  uint32_t numMsg = 0, uid = 0, begin = 0, last = 0, freeFirst = 0, freeLast = 0, end = 0;
};

// `length` is the room behind the 28-byte frame header, `msgLength` the part of it in use and
// `clen` the control text inside that part.
struct Frame {
  uint32_t ofs, next, prev, length, msgLength, clen, type;
};

bool ReadFrame(const SquishFiles& f, uint32_t ofs, Frame* out) {
  // Offsets below 256 lie in the base header. The sum is made in 64 bits so that an offset near 4
  // GB cannot wrap and pass.
  if (ofs < 256 || uint64_t{ofs} + 28 > f.end || Le32(f.sqd, ofs) != 0xAFAE4453) return false;
  *out = Frame{ofs,
               Le32(f.sqd, ofs + 4),
               Le32(f.sqd, ofs + 8),
               Le32(f.sqd, ofs + 12),
               Le32(f.sqd, ofs + 16),
               Le32(f.sqd, ofs + 20),
               Le16(f.sqd, ofs + 24)};
  return uint64_t{ofs} + 28 + out->length <= f.end;
}

// Walks one chain from `first`; the frames in order, or damage.
std::vector<Frame> WalkChain(const SquishFiles& f, uint32_t first, uint32_t lastExpected, uint32_t type,
                             const char* what, Census& c) {
  std::vector<Frame> frames;
  uint32_t prev = 0;
  for (uint32_t cur = first; cur != 0;) {
    Frame fr;
    // Each frame takes at least 28 bytes, so more than end / 28 of them means that the chain runs
    // in a circle; without this test the loop would not end.
    if (frames.size() > f.end / 28 || !ReadFrame(f, cur, &fr)) {
      c.damage.push_back(f.path + ": " + what + " chain broken at frame " + std::to_string(cur));
      return frames;
    }
    // A wrong type or back link is noted, but the walk goes on so that the messages behind it are
    // still counted. The first frame must have the back link 0.
    if (fr.type != type || fr.prev != prev) {
      c.damage.push_back(f.path + ": " + what + " frame " + std::to_string(cur) + " has type " +
                         std::to_string(fr.type) + ", back link " + std::to_string(fr.prev));
    }
    frames.push_back(fr);
    prev = cur;
    cur = fr.next;
  }
  // For an empty chain `prev` is still 0, so the header must name 0 as its last frame too.
  if (prev != lastExpected) {
    c.damage.push_back(f.path + ": " + what + " chain ends at " + std::to_string(prev) + ", the header says " +
                       std::to_string(lastExpected));
  }
  return frames;
}

void CheckSquishMessages(const SquishFiles& f, const std::vector<Frame>& msgs, Census& c) {
  if (msgs.size() != f.numMsg) {
    c.damage.push_back(f.path + ": " + std::to_string(msgs.size()) + " frames in the chain, num_msg " +
                       std::to_string(f.numMsg));
  }
  if (f.sqi.size() < size_t{f.numMsg} * 12) c.damage.push_back(f.path + ": index shorter than num_msg");
  for (size_t i = 0; i < msgs.size() && i < f.numMsg; ++i) {
    const Frame& fr = msgs[i];
    const std::string where = f.path + " message " + std::to_string(i + 1);
    // Without this test the subtraction that gives the text length below could wrap to a huge
    // number. The message header takes 238 bytes and the control text follows it.
    if (fr.msgLength > fr.length || uint64_t{238} + fr.clen > fr.msgLength) {
      c.damage.push_back(where + ": lengths do not fit the frame");
      continue;
    }
    const size_t xmsg = fr.ofs + 28;
    const uint32_t umsgid = Le32(f.sqd, xmsg + 214);
    // Index records are 12 bytes long, so message 3 is compared with the record at byte 24. An
    // index that is too short reads as offset 0, which no frame has.
    if (Le32(f.sqi, i * 12) != fr.ofs || Le32(f.sqi, i * 12 + 4) != umsgid || umsgid >= f.uid) {
      c.damage.push_back(where + ": index record does not match its frame");
    }
    const std::string subject = CString(std::string_view(f.sqd).substr(xmsg + 76, 72));
    const std::string text =
        CString(std::string_view(f.sqd).substr(xmsg + 238 + fr.clen, fr.msgLength - 238 - fr.clen));
    CountStored(where, subject, text, c);
  }
}

}  // namespace

void CountSquish(const std::string& path, Census& c) {
  SquishFiles f;
  f.path = path;
  f.sqd = msgtest::ReadBytes(path + ".sqd");
  f.sqi = msgtest::ReadBytes(path + ".sqi");
  // No base yet: a creation cut short leaves the empty index alone, its
  // data file (the one with the base header) is made last.
  if (!fs::exists(path + ".sqd") && f.sqi.empty()) return;
  // The message count is stored twice, at 4 and at 8, and both must agree.
  if (f.sqd.size() < 256 || Le16(f.sqd, 0) != 256 || Le32(f.sqd, 4) != Le32(f.sqd, 8)) {
    c.damage.push_back(path + ": base header damaged");
    return;
  }
  f.numMsg = Le32(f.sqd, 4);
  f.uid = Le32(f.sqd, 20);
  f.begin = Le32(f.sqd, 104);
  f.last = Le32(f.sqd, 108);
  f.freeFirst = Le32(f.sqd, 112);
  f.freeLast = Le32(f.sqd, 116);
  f.end = Le32(f.sqd, 120);
  // Bytes behind end_frame are no part of the base (an append cut short
  // before its frame was linked); a frame beyond the file is.
  if (f.end > f.sqd.size()) {
    c.damage.push_back(path + ": end_frame " + std::to_string(f.end) + ", file size " + std::to_string(f.sqd.size()));
    return;
  }
  std::vector<Frame> msgs = WalkChain(f, f.begin, f.last, 0, "message", c);
  std::vector<Frame> all = WalkChain(f, f.freeFirst, f.freeLast, 1, "free", c);
  all.insert(all.end(), msgs.begin(), msgs.end());
  std::sort(all.begin(), all.end(), [](const Frame& a, const Frame& b) { return a.ofs < b.ofs; });
  // Once sorted by offset, comparing neighbours is enough. A frame at 256 with length 100 ends at
  // 256 + 28 + 100 = 384, so the next may start at 384. Gaps are not reported, but a frame that is
  // in both chains is.
  for (size_t i = 1; i < all.size(); ++i) {
    if (uint64_t{all[i - 1].ofs} + 28 + all[i - 1].length > all[i].ofs) {
      c.damage.push_back(path + ": frames " + std::to_string(all[i - 1].ofs) + " and " + std::to_string(all[i].ofs) +
                         " overlap");
    }
  }
  CheckSquishMessages(f, msgs, c);
}

namespace {

constexpr uint32_t kJamDeletedBit = 0x80000000;

struct JamHeader {
  uint32_t subfieldLen, number, attribute, txtOffset, txtLen;
};

// The fixed part of a header takes 76 bytes and the subfields follow it directly; both must lie
// inside the file.
bool ReadJamHeader(const std::string& jhr, uint64_t ofs, JamHeader* h) {
  if (ofs < 1024 || ofs + 76 > jhr.size() || jhr.compare(ofs, 4, std::string("JAM\0", 4)) != 0) return false;
  *h =
      JamHeader{Le32(jhr, ofs + 8), Le32(jhr, ofs + 48), Le32(jhr, ofs + 52), Le32(jhr, ofs + 60), Le32(jhr, ofs + 64)};
  return ofs + 76 + h->subfieldLen <= jhr.size();
}

// The subject of a live message; damage for a subfield that runs out of its
// header or that common readers refuse (64 KB or more).
std::string JamSubject(const std::string& jhr, uint64_t ofs, const JamHeader& h, const std::string& where, Census& c) {
  std::string subject;
  for (uint64_t p = ofs + 76, end = ofs + 76 + h.subfieldLen; p < end;) {
    const uint32_t len = Le32(jhr, p + 4);
    // A subfield is 8 bytes of head and `len` bytes of data, so one with 10 bytes moves `p` on by
    // 18. This test also keeps that step within the header.
    if (p + 8 + len > end) {
      c.damage.push_back(where + ": subfield runs past its header");
      break;
    }
    if (len >= 0xFFFF) c.damage.push_back(where + ": subfield of " + std::to_string(len) + " bytes");
    if (Le16(jhr, p) == 6) subject = jhr.substr(p + 8, len);
    p += 8 + len;
  }
  return subject;
}

}  // namespace

void CountJam(const std::string& path, Census& c) {
  const std::string jhr = msgtest::ReadBytes(path + ".jhr");
  const std::string jdt = msgtest::ReadBytes(path + ".jdt");
  const std::string jdx = msgtest::ReadBytes(path + ".jdx");
  // No base yet: a creation cut short leaves empty texts and index alone,
  // the header file is made last.
  if (!fs::exists(path + ".jhr") && jdt.empty() && jdx.empty()) return;
  if (jhr.size() < 1024 || jhr.compare(0, 4, std::string("JAM\0", 4)) != 0 || Le32(jhr, 20) == 0) {
    c.damage.push_back(path + ": header block damaged");
    return;
  }
  if (jdx.size() % 8 != 0) c.damage.push_back(path + ": .jdx of " + std::to_string(jdx.size()) + " bytes");
  const uint32_t baseNum = Le32(jhr, 20);
  std::set<uint64_t> named;
  uint32_t live = 0;
  // Only whole records are read; a remainder has been reported above.
  for (size_t i = 0; i + 8 <= jdx.size(); i += 8) {
    const uint32_t ofs = Le32(jdx, i + 4);
    // A record with all bits set in both halves names no message, but its place still counts: with
    // a base number of 1, the record at byte 16 is message 3 whatever stands before it.
    if (ofs == 0xFFFFFFFF && Le32(jdx, i) == 0xFFFFFFFF) continue;
    const std::string where = path + " message " + std::to_string(baseNum + i / 8);
    JamHeader h;
    if (!ReadJamHeader(jhr, ofs, &h) || h.number != baseNum + i / 8) {
      c.damage.push_back(where + ": index names no sound header");
      continue;
    }
    named.insert(ofs);
    if (h.attribute & kJamDeletedBit) continue;
    // Counted before the text is checked, so that a bad text is reported once and does not also
    // upset the comparison with ActiveMsgs.
    ++live;
    const std::string subject = JamSubject(jhr, ofs, h, where, c);
    if (uint64_t{h.txtOffset} + h.txtLen > jdt.size()) {
      c.damage.push_back(where + ": text beyond .jdt");
      continue;
    }
    CountStored(where, subject, jdt.substr(h.txtOffset, h.txtLen), c);
  }
  if (live != Le32(jhr, 12)) {
    c.damage.push_back(path + ": ActiveMsgs " + std::to_string(Le32(jhr, 12)) + ", live messages " +
                       std::to_string(live));
  }
  uint64_t p = 1024;
  // The second pass ignores the index and steps from header to header, each starting where the
  // subfields of the last one end. It stops at the first unsound header, and `p` then falls short
  // of the file size, which the last check reports.
  for (JamHeader h; p < jhr.size() && ReadJamHeader(jhr, p, &h); p += 76 + h.subfieldLen) {
    if (!(h.attribute & kJamDeletedBit) && named.count(p) == 0) {
      c.damage.push_back(path + ": orphan header at " + std::to_string(p));
    }
  }
  if (p != jhr.size()) c.damage.push_back(path + ": .jhr does not end with a whole header (" + std::to_string(p) + ")");
}

void CountNamed(const std::string& name, Census& c) {
  if (!name.empty() && name[0] == '@') {
    CountJam(name.substr(1), c);
  } else if (!name.empty() && name[0] == '$') {
    CountSquish(name.substr(1), c);
  } else {
    CountBase(name, c);
  }
}

std::string FindStrace() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // For "/a:/b" the loop tries /a/strace, then /b/strace, and ends when `s` is 6, one past the
  // length of 5.
  for (size_t s = 0; s <= dirs.size();) {
    size_t e = dirs.find(':', s);
    if (e == std::string::npos) e = dirs.size();
    const std::string candidate = dirs.substr(s, e - s) + "/strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    s = e + 1;
  }
  return "";
}

}  // namespace reliability

// The program in a world it shares: other programs and the sysop touch the
// bases and the outbound between (and during) its runs. Each case kills or
// stops a run of the built program at random moments, lets the world change
// as a mailer, a tosser, a backup or the sysop would change it, then lets
// runs that are not killed finish the work. The census of
// reliability_util counts every message in the bases, the outbound and the
// packets a mailer took away: none may be lost, none stored twice, none
// damaged. Each case prints its figures on one line.
//
// Short forms run in `make check`; BRAVIK_RELIABILITY=long runs the long
// forms.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/state.h"
#include "bases/msg_base.h"
#include "bases/msg_test_files.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "msgapi/msgapi.h"
#include "recovery/packet_probe.h"
#include "recovery/recovery.h"
#include "recovery/step_log.h"
#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

namespace fs = std::filesystem;
using reliability::Census;
using reliability::RunOptions;

int Rounds(int shortForm, int longForm) { return reliability::LongForm() ? longForm : shortForm; }

// ---- Messages -------------------------------------------------------------------

// A date with odd seconds, different for every number: a base that keeps
// dates to two seconds (Squish) stores another second than the message had.
std::string OddSecondDate(int n) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char b[32];
  std::snprintf(b, sizeof b, "%02d %s %02d  %02d:%02d:%02d", 1 + n % 28, kMonths[n % 12], 20 + n % 5, n % 24,
                (n / 24) % 60, (2 * n + 1) % 60);
  return b;
}

// Messages first..first+count-1 as reliability::WriteNetmail writes them
// (the census knows them by their number), each with its own odd-second date.
void WriteMail(const std::string& dir, int first, int count, int nodes = 4, size_t fill = 100) {
  fs::create_directories(dir);
  for (int n = first; n < first + count; ++n) {
    msgtest::RawHeader h;
    h.subject = reliability::Subject(n);
    h.date = OddSecondDate(n);
    h.origNet = 5020;
    h.origNode = 1;
    h.destNet = 5020;
    h.destNode = static_cast<uint16_t>(2 + n % nodes);
    h.attr = 0x0001;
    const std::string text = "\x01INTL 2:5020/" + std::to_string(h.destNode) + " 2:5020/1\r\x01MSGID: 2:5020/1 " +
                             std::to_string(10000000 + n) + "\r" + reliability::Body(n, fill);
    msgtest::WriteBytes(dir + "/" + std::to_string(n) + ".msg", msgtest::MsgBytes(h, text));
  }
}

std::set<int> Range(int first, int last) {
  std::set<int> s;
  for (int n = first; n <= last; ++n) s.insert(n);
  return s;
}

// ---- Figures --------------------------------------------------------------------

struct Figures {
  int rounds = 0, kills = 0, lost = 0, doubled = 0, damaged = 0;
  std::vector<std::string> examples;  // the first faults, for the failure text

  void Note(const std::string& what) {
    if (examples.size() < 8) examples.push_back(what);
  }
  // Every number of `expected` once (those of `twice` twice); a number of
  // `mayGo` may be missing (the sysop deleted it) but not stored more often.
  void Add(const Census& c, const std::set<int>& expected, const std::string& when, const std::set<int>& twice = {},
           const std::set<int>& mayGo = {}) {
    damaged += static_cast<int>(c.damage.size());
    for (const std::string& d : c.damage) Note(when + ": " + d);
    for (int n : expected) {
      const int want = twice.count(n) ? 2 : 1;
      const int k = c.Count(n);
      if (k > want) {
        ++doubled;
        Note(when + ": message " + std::to_string(n) + " stored " + std::to_string(k) + " times");
      } else if (k < want && mayGo.count(n) == 0) {
        ++lost;
        Note(when + ": message " + std::to_string(n) + " stored " + std::to_string(k) + " times, not " +
             std::to_string(want));
      }
    }
  }
  std::string Line(const std::string& what) const {
    std::ostringstream s;
    s << what << ": " << rounds << " rounds, " << kills << " kills, " << lost << " lost, " << doubled << " doubled, "
      << damaged << " damaged";
    return s.str();
  }
  // Prints the line and fails for any fault (and for `otherFaults`, which
  // the case names in `what`); up to `mayDouble` messages stored twice are
  // the case's known window.
  void Report(const std::string& what, int otherFaults = 0, int mayDouble = 0) const {
    std::cout << Line(what) << std::endl;
    std::string detail;
    for (const std::string& e : examples) detail += "\n  " + e;
    EXPECT_EQ(lost + damaged + otherFaults, 0) << Line(what) << detail;
    EXPECT_LE(doubled, mayDouble) << Line(what) << detail;
  }
};

// ---- Runs and signals -----------------------------------------------------------

int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

using reliability::SleepMicros;

// reliability::KillClock for any signal: the signal comes at a random moment
// up to a bound that shrinks whenever a run ends first.
class SignalClock {
 public:
  explicit SignalClock(long micros) : bound_(std::max(1L, micros)) {}
  // Sends `sig` to the run at a random moment unless it ended before, and
  // waits for its end. True when the signal ended (or stopped) a run that
  // had not finished.
  bool Signal(pid_t pid, int sig, std::mt19937& rng, int* status = nullptr) {
    const long at = std::uniform_int_distribution<long>(0, bound_)(rng);
    SleepMicros(at);
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      if (status) *status = StatusOf(raw);
      bound_ = std::max(1L, std::max(at, bound_ / 2));
      return false;
    }
    kill(pid, sig);
    const int s = reliability::Wait(pid);
    if (status) *status = s;
    return s != 0;
  }
  long bound() const { return bound_; }

 private:
  long bound_;
};

// Every file under `dir` whose name ends (in any case) in `ext`.
std::vector<std::string> FilesEndingIn(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    std::string name = it->path().filename().string();
    if (name.size() < ext.size()) continue;
    std::string tail = name.substr(name.size() - ext.size());
    for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (tail == ext) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The flags a killed run left go, as the mailer's check for old flags (or
// the sysop) removes them; the number removed.
int RemoveStaleFlags(const std::string& out) {
  int n = 0;
  for (const std::string& f : FilesEndingIn(out, ".bsy")) n += fs::remove(f) ? 1 : 0;
  return n;
}

// The mailer sends every ?UT packet of a node without a busy flag: the
// packet leaves the outbound for `sent`. A node with a flag is not touched.
int SendUnflagged(const std::string& out, const std::string& sent, int& serial) {
  fs::create_directories(sent);
  int moved = 0;
  std::error_code ec;
  std::vector<fs::path> packets;
  for (auto it = fs::recursive_directory_iterator(out, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && ext.size() == 4 && std::tolower(static_cast<unsigned char>(ext[2])) == 'u' &&
        std::tolower(static_cast<unsigned char>(ext[3])) == 't')
      packets.push_back(it->path());
  }
  for (const fs::path& p : packets) {
    fs::path flag = p;
    flag.replace_extension(".bsy");
    fs::path upper = p;
    upper.replace_extension(".BSY");
    if (fs::exists(flag) || fs::exists(upper)) continue;
    fs::rename(p, sent + "/" + std::to_string(++serial) + ".pkt");
    ++moved;
  }
  return moved;
}

// Every file and directory under a root with its bytes (run.out and
// run.err, the outputs of the runs, left out).
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const std::string& root) {
  Tree t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == "run.out" || rel == "run.err") continue;
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::string value = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) value += msgtest::ReadBytes(it->path().string());
    t[rel] = value;
  }
  return t;
}
std::string TreeChanges(const Tree& before, const Tree& after) {
  std::string d;
  for (const auto& [name, value] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      d += " removed " + name + ";";
    } else if (it->second != value) {
      d += " changed " + name + ";";
    }
  }
  for (const auto& [name, value] : after)
    if (before.count(name) == 0) d += " created " + name + ";";
  return d;
}

// ---- Another program's work on a base ----------------------------------------------

// Work on a base by name ("$sq/net", "@jam/net", a *.MSG directory) done in
// this process, as a tosser or an editor would do it from outside the runs:
// `act` is called for the message of that number; true when it was found.
bool WithMessage(const std::string& base, int number, const std::function<void(MsgBase&, cMSG&)>& act) {
  ResetAllState();
  bool found = false;
  std::unique_ptr<MsgBase> b = MakeBase(base);
  if (b && b->Set(base, kBaseScan) == 1 && b->Open() == 1 && b->Rewind()) {
    do {
      cMSG m;
      if (b->ReadMsg(m) == 1 && reliability::NumberOf(m.subject, m.body) == number) {
        act(*b, m);
        found = true;
        break;
      }
    } while (b->Next());
  }
  if (b) {
    b->Close();
    b->Reset();
  }
  ResetAllState();
  return found;
}

// Writes a message as another program does (a tosser, a second feed).
bool WriteForeign(const std::string& base, cMSG& m) {
  ResetAllState();
  std::unique_ptr<MsgBase> b = MakeBase(base);
  testutil::LogCapture log;
  Cfg().createMissingBase = true;  // the killed run may have stopped before it made the base
  const bool ok = b && b->Set(base, kBaseTarget) == 1 && b->Open() == 1 && b->WriteNewMsg(m) == 1;
  if (!ok) {
    ADD_FAILURE() << "another program's write into " << base << " failed (library error " << msgapi::LastError()
                  << ", errno " << errno << "): " << log.file << log.console;
  }
  if (b) {
    b->Close();
    b->Reset();
  }
  ResetAllState();
  return ok;
}

// ---- The fixture ---------------------------------------------------------------------

// One world: a directory with the configuration, the bases, the outbound.
class SharedWorldTest : public ::testing::Test {
 public:
  std::string NewWorld() {
    const std::string w = tmp.path() + "/w" + std::to_string(++worlds_);
    fs::create_directories(w);
    return w;
  }
  static void Config(const std::string& w, const std::string& text) { testutil::WriteFile(w + "/bravik.cfg", text); }
  static RunOptions Args(std::vector<std::string> extra = {}) {
    RunOptions r;
    r.args = {"-c", "bravik.cfg"};
    r.args.insert(r.args.end(), extra.begin(), extra.end());
    return r;
  }
  static int Run(const std::string& w, std::vector<std::string> extra = {}) {
    return reliability::RunToEnd(w, Args(std::move(extra)));
  }
  // A base name of a configuration ("$sq/net") with the world's path in it.
  static std::string Absolute(const std::string& w, const std::string& base) {
    if (!base.empty() && (base[0] == '$' || base[0] == '@')) return base[0] + w + "/" + base.substr(1);
    return w + "/" + base;
  }
  // The directory that holds a base's files.
  static std::string DirOf(const std::string& w, const std::string& base) {
    const std::string path = Absolute(w, base);
    if (path[0] == '$' || path[0] == '@') return fs::path(path.substr(1)).parent_path().string();
    return path;
  }
  // How long a run of a world that `prepare` makes takes (a bound for the
  // signals, nothing is asserted about it); the world is thrown away.
  long TimeOf(const std::function<void(const std::string&)>& prepare, const std::vector<std::string>& extra = {}) {
    const std::string w = NewWorld();
    prepare(w);
    const long t = reliability::TimedRun(w, Args(extra));
    return t + t / 4;
  }

 protected:
  testutil::TempDir tmp;
  std::mt19937 rng{20250314};

 private:
  int worlds_ = 0;
};

const std::string kHead = "Address: 2:5020/1\nCreateMissingBase\n";
const std::string kRoute =
    "Outbound: out\nKillRoutedMessage: Always\nScanDir: netmail\nMask: * * * * * *\nAction: Route Normal %\n";

std::string MoveConfig(const std::string& from, const std::string& to) {
  return kHead + "ScanDir: " + from + "\nMask: * * * * * *\nAction: Move " + to + "\n";
}

// Routes the world's netmail into its outbound (a run that is not killed).
void RouteAll(const std::string& w) {
  testutil::WriteFile(w + "/bravik.cfg", kHead + kRoute);
  RunOptions run;
  run.args = {"-c", "bravik.cfg"};
  ASSERT_EQ(reliability::RunToEnd(w, run), 0) << reliability::Output(w);
}

void CountWorld(const std::string& w, const std::vector<std::string>& bases, Census& c) {
  for (const std::string& b : bases) reliability::CountNamed(SharedWorldTest::Absolute(w, b), c);
  if (fs::exists(w + "/out")) reliability::CountOutbound(w + "/out", c);
  if (fs::exists(w + "/sent")) reliability::CountOutbound(w + "/sent", c);
}

// Squish and JAM bases need their directory.
void MakeBaseDirs(const std::string& w) {
  fs::create_directories(w + "/sq");
  fs::create_directories(w + "/jam");
  fs::create_directories(w + "/temp");
}

// ---- Odd-second dates -------------------------------------------------------------------

struct OddCase {
  const char* name;
  const char* target;
  bool unpack;  // -u into the target as TempMail; else a Move from netmail
  int messages;
};

class SharedOddSecondDatesTest : public SharedWorldTest, public ::testing::WithParamInterface<OddCase> {};

// Messages whose dates have odd seconds reach a Squish or JAM base by -u or
// by Move; each run is killed at a random moment, then a run that is not
// killed finishes: each message once.
TEST_P(SharedOddSecondDatesTest, KilledRunsStoreEachMessageOnce) {
  const OddCase& k = GetParam();
  auto prepare = [&](const std::string& w) {
    MakeBaseDirs(w);
    WriteMail(w + "/netmail", 1, k.messages, 2, 40);
    if (k.unpack) {
      RouteAll(w);
      Config(w, kHead + "Outbound: out\nTempMail: " + k.target + "\n");
    } else {
      Config(w, MoveConfig("netmail", k.target));
    }
  };
  const std::vector<std::string> extra = k.unpack ? std::vector<std::string>{"-u"} : std::vector<std::string>{};
  SignalClock clock(TimeOf(prepare, extra));
  Figures f;
  for (int round = 0; round < Rounds(12, 60); ++round) {
    const std::string w = NewWorld();
    prepare(w);
    ++f.rounds;
    if (clock.Signal(reliability::Start(w, Args(extra)), SIGKILL, rng)) ++f.kills;
    RemoveStaleFlags(w + "/out");
    EXPECT_EQ(Run(w, extra), 0) << reliability::Output(w);
    Census c;
    CountWorld(w, {"netmail", k.target}, c);
    f.Add(c, Range(1, k.messages), "round " + std::to_string(round));
  }
  f.Report(std::string("odd-second dates, ") + k.name);
}

INSTANTIATE_TEST_SUITE_P(Targets, SharedOddSecondDatesTest,
                         ::testing::Values(OddCase{"UnpackIntoSquish", "$sq/net", true, 1500},
                                           OddCase{"UnpackIntoJam", "@jam/net", true, 1500},
                                           OddCase{"MoveIntoSquish", "$sq/net", false, 300},
                                           OddCase{"MoveIntoJam", "@jam/net", false, 300}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- Two copies overlapping ---------------------------------------------------------------

struct OverlapCase {
  const char* name;
  bool unpack;  // -u into a *.MSG TempMail; else routing one base
};

class SharedTwoCopiesTest : public SharedWorldTest, public ::testing::WithParamInterface<OverlapCase> {};

// A second copy starts while the first runs; the first is killed; the
// second ends by itself; a run that is not killed finishes.
TEST_P(SharedTwoCopiesTest, FirstKilledWhileSecondRuns) {
  const OverlapCase& k = GetParam();
  const int kMessages = 600;
  auto prepare = [&](const std::string& w) {
    MakeBaseDirs(w);
    WriteMail(w + "/netmail", 1, kMessages);
    if (k.unpack) {
      RouteAll(w);
      Config(w, kHead + "Outbound: out\nTempMail: temp\n");
    } else {
      Config(w, kHead + kRoute);
    }
  };
  const std::vector<std::string> extra = k.unpack ? std::vector<std::string>{"-u"} : std::vector<std::string>{};
  const long full = TimeOf(prepare, extra);
  // The first copy has run a while when the second starts: its kill comes
  // within the half of a run.
  SignalClock clock(full / 2);
  Figures f;
  for (int round = 0; round < Rounds(12, 60); ++round) {
    const std::string w = NewWorld();
    prepare(w);
    ++f.rounds;
    const pid_t first = reliability::Start(w, Args(extra));
    SleepMicros(std::uniform_int_distribution<long>(0, full / 3)(rng));
    // The second copy works in the same world (the two outputs mixed).
    const pid_t other = reliability::Start(w, Args(extra));
    if (clock.Signal(first, SIGKILL, rng)) ++f.kills;
    reliability::Wait(other);
    RemoveStaleFlags(w + "/out");
    EXPECT_EQ(Run(w, extra), 0) << reliability::Output(w);
    Census c;
    CountWorld(w, {"netmail", "temp"}, c);
    f.Add(c, Range(1, kMessages), "round " + std::to_string(round));
  }
  f.Report(std::string("two copies, ") + k.name);
}

INSTANTIATE_TEST_SUITE_P(Work, SharedTwoCopiesTest,
                         ::testing::Values(OverlapCase{"UnpackIntoMsgTempMail", true},
                                           OverlapCase{"RoutingOneBase", false}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- A twin of a batch message written by another program ---------------------------------

class SharedForeignTwinTest : public SharedWorldTest, public ::testing::WithParamInterface<const char*> {};

// -u of a packet into a base is killed inside a batch; before the next run
// another program writes into the base a message identical to one of the
// batch not yet there (the same names, subject, date and text: taken from
// the same unpack done to its end in a copy of the world). The next run must
// still unpack the packet's own copy: that message is there twice, every
// other once.
TEST_P(SharedForeignTwinTest, PacketMessagesAllThereBesideTheTwin) {
  const std::string target = GetParam();
  const int kMessages = 1500;
  auto prepare = [&](const std::string& w) {
    MakeBaseDirs(w);
    WriteMail(w + "/netmail", 1, kMessages, 1, 40);
    RouteAll(w);
    Config(w, kHead + "Outbound: out\nTempMail: " + target + "\n");
  };
  SignalClock clock(TimeOf(prepare, {"-u"}));
  Figures f;
  int twins = 0;
  for (int round = 0; round < Rounds(10, 50); ++round) {
    const std::string w = NewWorld();
    prepare(w);
    const std::string ref = w + "-whole";
    fs::copy(w, ref, fs::copy_options::recursive);
    ASSERT_EQ(Run(ref, {"-u"}), 0) << reliability::Output(ref);
    ++f.rounds;
    if (clock.Signal(reliability::Start(w, Args({"-u"})), SIGKILL, rng)) ++f.kills;
    RemoveStaleFlags(w + "/out");
    // The first message still in the packet and not in the target.
    Census after;
    reliability::CountNamed(Absolute(w, target), after);
    reliability::CountOutbound(w + "/out", after);
    int twin = -1;
    for (const auto& [n, times] : after.inPackets) {
      if (after.inBases.count(n) == 0) {
        twin = n;
        break;
      }
    }
    std::set<int> twice;
    if (twin > 0) {
      cMSG copy;
      ASSERT_TRUE(WithMessage(Absolute(ref, target), twin, [&](MsgBase&, cMSG& m) { copy = m; }));
      ASSERT_TRUE(WriteForeign(Absolute(w, target), copy));
      twice.insert(twin);
      ++twins;
    }
    EXPECT_EQ(Run(w, {"-u"}), 0) << reliability::Output(w);
    Census c;
    CountWorld(w, {target}, c);
    f.Add(c, Range(1, kMessages), "round " + std::to_string(round), twice);
    fs::remove_all(ref);
  }
  f.Report("foreign twin of a batch message, " + target + " (" + std::to_string(twins) + " twins)");
}

INSTANTIATE_TEST_SUITE_P(Targets, SharedForeignTwinTest, ::testing::Values("temp", "$temp/net", "@temp/net"),
                         [](const auto& i) {
                           const std::string t = i.param;
                           return t[0] == '$' ? std::string("Squish") : t[0] == '@' ? std::string("Jam") : "Msg";
                         });

// ---- Stopped routes, then the mailer sends ---------------------------------------------

struct StopCase {
  const char* name;
  int sig;
  // The mailer may send a packet whose last message's outcome the stopped
  // run had not logged yet (its flag removed as too old): the one write
  // between the message's type word and its outcome cannot be decided once
  // the packet is gone, and the message stays to be routed again. At most
  // one message a kill.
  bool sendsUndecided = false;
};

class SharedStopThenSendTest : public SharedWorldTest, public ::testing::WithParamInterface<StopCase> {};

// Routes stopped by a signal at random moments, again and again. After each,
// the mailer sends the packets of every node without a busy flag (a flag
// left holds its node); after SIGKILL its check for old flags removes them
// first. At the end runs that are not stopped and a last send: every
// message once across the base, the outbound and the sent packets.
TEST_P(SharedStopThenSendTest, EachMessageSentOrWaitingOnce) {
  const StopCase& k = GetParam();
  const int kBatch = 600;
  const std::string w = NewWorld();
  Config(w, kHead + kRoute);
  WriteMail(w + "/netmail", 1, kBatch);
  int total = kBatch, serial = 0, sends = 0, held = 0;
  SignalClock clock(TimeOf([&](const std::string& t) {
    Config(t, kHead + kRoute);
    WriteMail(t + "/netmail", 1, kBatch);
  }));
  Figures f;
  std::set<int> missing;  // each message lost at some moment counts once
  for (int round = 0; round < Rounds(40, 200); ++round) {
    Census before;
    reliability::CountBase(w + "/netmail", before);
    if (before.inBases.size() < kBatch / 4) {
      WriteMail(w + "/netmail", total + 1, kBatch);
      total += kBatch;
    }
    ++f.rounds;
    if (clock.Signal(reliability::Start(w, Args()), k.sig, rng)) ++f.kills;
    if (k.sig == SIGKILL) {
      RemoveStaleFlags(w + "/out");
    } else {
      held += static_cast<int>(FilesEndingIn(w + "/out", ".bsy").size());
    }
    sends += SendUnflagged(w + "/out", w + "/sent", serial);
    // Nothing may be lost at any moment.
    Census c;
    CountWorld(w, {"netmail"}, c);
    for (int n = 1; n <= total; ++n) {
      if (c.Count(n) == 0 && missing.insert(n).second) {
        ++f.lost;
        f.Note("round " + std::to_string(round) + ": message " + std::to_string(n) + " is nowhere");
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Run(w), 0) << reliability::Output(w);
    sends += SendUnflagged(w + "/out", w + "/sent", serial);
  }
  Census end;
  CountWorld(w, {"netmail"}, end);
  EXPECT_TRUE(end.flags.empty());
  EXPECT_TRUE(end.inBases.empty());
  f.Add(end, Range(1, total), "at the end");
  f.Report(std::string("stopped routes then sent, ") + k.name + " (" + std::to_string(total) + " messages, " +
               std::to_string(sends) + " packets sent, " + std::to_string(held) + " flags held after a stop)",
           0, k.sendsUndecided ? f.kills : 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, SharedStopThenSendTest,
                         ::testing::Values(StopCase{"SIGTERM", SIGTERM}, StopCase{"SIGINT", SIGINT},
                                           StopCase{"SIGKILLThenOldFlagsRemoved", SIGKILL, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- A stop at every system call of the run that settles a stopped route ---------------------

// The program under strace in `w`, stopped by SIGTERM as the `nth` call of
// `call` returns (a signal held back then comes when it is let through);
// not stopped when `call` is empty. With `calls`: the calls of the run from
// the reading of its configuration on, each a name, in order, recorded
// through the file `record`; with `takes`, the places in `calls` of the
// renames that take a busy flag.
int RunUnderStrace(const std::string& strace, const std::string& w, const std::string& call, int nth,
                   std::vector<std::string>* calls = nullptr, const std::string& record = "/dev/null",
                   std::vector<size_t>* takes = nullptr) {
  std::vector<std::string> argv = {strace, "-qq", "-o", record};
  if (!call.empty()) {
    argv.insert(argv.end(),
                {"-e", "trace=" + call, "-e", "inject=" + call + ":signal=SIGTERM:when=" + std::to_string(nth)});
  }
  argv.insert(argv.end(), {BRAVIK_BINARY, "-c", "bravik.cfg"});
  const int status = testutil::RunCommand(argv, w).status;
  if (calls == nullptr) return status;
  std::istringstream lines(msgtest::ReadBytes(record));
  bool started = false;
  for (std::string line; std::getline(lines, line);) {
    started = started || line.find("\"bravik.cfg\"") != std::string::npos;
    const size_t paren = line.find('(');
    if (started && paren != std::string::npos && line[0] >= 'a' && line[0] <= 'z') {
      if (takes != nullptr && line.starts_with("renameat2(") &&
          line.find(".bsy\", RENAME_NOREPLACE") != std::string::npos)
        takes->push_back(calls->size());
      calls->push_back(line.substr(0, paren));
    }
  }
  return status;
}

// Whether a step log in `w` holds a route whose outcome was not logged:
// `whole`, one whose message is whole in a packet of its name, the state in
// which a mailer that sends the packet makes the next run route it again.
bool UndecidedRouteLeft(const std::string& w, bool whole) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(w + "/bravik-state", ec)) {
    std::vector<recovery::LogEntry> entries;
    if (!recovery::DecodeLog(msgtest::ReadBytes(e.path().string()), entries)) continue;
    for (const recovery::Step& s : recovery::StepsOf(entries)) {
      if (s.done || s.Kind() != recovery::kRoute || s.LastOf(recovery::kWritten) != nullptr) continue;
      if (!whole) return true;
      uint64_t offset = 0, size = 0, sum = 0;
      const std::string* packet = s.intent.Get("packet");
      if (packet != nullptr && s.intent.Get("temp") == nullptr && s.intent.GetNumber("offset", offset) &&
          s.intent.GetNumber("size", size) && s.intent.GetNumber("sum", sum) &&
          recovery::PacketHolds(*packet, offset, size, sum))
        return true;
    }
  }
  return false;
}

// A route stopped with its message whole in its packet, its node then held
// by a call in progress: the mailer's check removed the stopped run's flag
// and the mailer calls the node (".csy"), so that the next run's start-up
// finds the node busy and settles the route when it first routes to the
// node, under a flag of its own.
void CallInProgress(const std::string& w) {
  for (const std::string& flag : FilesEndingIn(w + "/out", ".bsy")) {
    fs::remove(flag);
    testutil::WriteFile(flag.substr(0, flag.size() - 4) + ".csy", "1\n");
  }
}
void CallEnded(const std::string& w) {
  for (const std::string& flag : FilesEndingIn(w + "/out", ".csy")) fs::remove(flag);
}

// The calls that change a file, a directory or the signal mask: the short
// form stops the run only at these.
const std::set<std::string> kChanging = {"openat",    "close",     "write",    "pwrite64",      "ftruncate", "rename",
                                         "renameat2", "unlink",    "unlinkat", "linkat",        "mkdir",     "flock",
                                         "fsync",     "fdatasync", "syncfs",   "rt_sigprocmask"};

// A route stopped by SIGTERM leaves a route undecided (its node's flag
// stays); the next run is stopped by SIGTERM at each of its system calls in
// turn, the mailer sends every packet without a flag, and runs that are not
// stopped finish: each message once and no flag left. The short form
// starts from the stop that leaves a message whole in its packet and stops
// the next run at the calls that change something, the long one from every
// stop at a write of the first messages that leaves a route undecided, at
// every call.
//
// With `busy`, the node of the stopped route is busy at the next run's
// start-up (CallInProgress), which settles the route when it first routes
// to the node, under a flag of its own; the call ends before the mailer
// sends.
void StopEachCallOfTheSettle(SharedWorldTest& t, const std::string& tmp, bool busy) {
  const std::string strace = reliability::FindStrace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed: the test stops runs at their calls with it";
  if (testutil::RunCommand({strace, "-qq", "-o", "/dev/null", "/bin/true"}, "/").status != 0)
    GTEST_SKIP() << "strace cannot trace here (ptrace refused?)";
  const int kMessages = Rounds(4, 12);
  auto prepare = [&](const std::string& w, int stop) {
    SharedWorldTest::Config(w, kHead + kRoute);
    WriteMail(w + "/netmail", 1, kMessages, 2);
    RunUnderStrace(strace, w, "pwrite64", stop);
    if (busy) CallInProgress(w);
  };
  std::vector<int> stops;  // the nth write at which the first run is stopped
  for (int n = 1; n <= 16 && (stops.empty() || reliability::LongForm()); ++n) {
    const std::string w = t.NewWorld();
    prepare(w, n);
    if (UndecidedRouteLeft(w, !reliability::LongForm())) stops.push_back(n);
    fs::remove_all(w);
  }
  ASSERT_FALSE(stops.empty()) << "no stop at a write left a route undecided";
  Figures f;
  int flagsLeft = 0;
  for (int stop : stops) {
    std::vector<std::string> calls;
    std::vector<size_t> takes;
    const std::string counted = t.NewWorld();
    prepare(counted, stop);
    RunUnderStrace(strace, counted, "", 0, &calls, tmp + "/calls.txt", &takes);
    // With `busy`: the start-up finds the node busy (its take of the flag
    // meets the call flag), then the first route takes it.
    const size_t routeTake = busy ? (takes.size() > 1 ? takes[1] : calls.size()) : 0;
    fs::remove_all(counted);
    std::map<std::string, int> seen;
    for (size_t at = 0; at < calls.size(); ++at) {
      const std::string& call = calls[at];
      const int nth = ++seen[call];
      if (call == "exit_group" || (!reliability::LongForm() && kChanging.count(call) == 0)) continue;
      const std::string w = t.NewWorld();
      prepare(w, stop);
      const std::string when =
          "first run stopped at write " + std::to_string(stop) + ", the next at " + call + " " + std::to_string(nth);
      ++f.rounds;
      if (RunUnderStrace(strace, w, call, nth) != 0) ++f.kills;
      // Until the run takes the node for its route, the other program holds
      // it: the mailer sends only what the stopped run let go.
      CallEnded(w);
      int serial = 0;
      if (at >= routeTake) SendUnflagged(w + "/out", w + "/sent", serial);
      Census now;
      CountWorld(w, {"netmail"}, now);
      for (int n = 1; n <= kMessages; ++n) {
        if (now.Count(n) != 0) continue;
        ++f.lost;
        f.Note(when + ": message " + std::to_string(n) + " is nowhere");
      }
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(SharedWorldTest::Run(w), 0) << when << reliability::Output(w);
        SendUnflagged(w + "/out", w + "/sent", serial);
      }
      Census end;
      CountWorld(w, {"netmail"}, end);
      for (const std::string& flag : end.flags) {
        ++flagsLeft;
        f.Note(when + ": flag " + flag + " left");
      }
      f.Add(end, Range(1, kMessages), when);
      fs::remove_all(w);
    }
  }
  f.Report(std::string("a run settling a stopped route") + (busy ? " of a node busy at its start-up" : "") +
               ", stopped at each call (" + std::to_string(stops.size()) + " first stops; other faults: flags left)",
           flagsLeft);
}

TEST_F(SharedWorldTest, RunSettlingAStoppedRouteStoppedAtEachCall) {
  StopEachCallOfTheSettle(*this, tmp.path(), false);
}

// The route settled under the run's own flag when it first routes to the
// node: while it is settled, the flag names the stopped run and stays
// through a stop.
TEST_F(SharedWorldTest, RunSettlingAStoppedRouteOfABusyNodeStoppedAtEachCall) {
  StopEachCallOfTheSettle(*this, tmp.path(), true);
}

// ---- Looking without touching -----------------------------------------------------------

struct LookCase {
  const char* name;
  const char* source;  // the base a killed Move empties
};

class SharedLookOnlyTest : public SharedWorldTest, public ::testing::WithParamInterface<LookCase> {};

// After a killed Move out of a packet base or a Squish base, the dry run,
// --list, --check and --explain change nothing at all (the whole tree is
// compared byte for byte after each); then a run that is not killed
// finishes: each message once.
TEST_P(SharedLookOnlyTest, DryRunListCheckExplainChangeNothing) {
  const LookCase& k = GetParam();
  const std::string source = k.source;
  const int kMessages = 300;
  auto prepare = [&](const std::string& w) {
    MakeBaseDirs(w);
    WriteMail(w + "/netmail", 1, kMessages);
    if (source[0] == '#') {
      RouteAll(w);
      fs::create_directories(w + "/in");
      int n = 0;
      for (const std::string& p : FilesEndingIn(w + "/out", ".out"))
        fs::rename(p, w + "/in/" + std::to_string(++n) + ".pkt");
    } else {
      Config(w, MoveConfig("netmail", source));
      ASSERT_EQ(Run(w), 0) << reliability::Output(w);
    }
    Config(w, MoveConfig(source, "back"));
  };
  SignalClock clock(TimeOf(prepare));
  Figures f;
  int changed = 0;
  for (int round = 0; round < Rounds(10, 40); ++round) {
    const std::string w = NewWorld();
    prepare(w);
    ++f.rounds;
    if (clock.Signal(reliability::Start(w, Args()), SIGKILL, rng)) ++f.kills;
    const Tree before = Snapshot(w);
    RunOptions list;
    list.args = {"--list", source};
    reliability::RunToEnd(w, list);
    std::string first;
    {
      std::istringstream lines(reliability::Output(w));
      for (std::string line; first.empty() && std::getline(lines, line);)
        if (line.find('"') != std::string::npos) first = line.substr(0, line.find(' '));
    }
    const std::vector<std::vector<std::string>> looks = {
        {"-n"}, {"--check"}, {"--explain", first.empty() ? "none" : first}};
    std::string changes = TreeChanges(before, Snapshot(w));
    if (!changes.empty()) changes = "--list:" + changes;
    for (const auto& look : looks) {
      if (!changes.empty()) break;
      reliability::RunToEnd(w, Args(look));
      changes = TreeChanges(before, Snapshot(w));
      if (!changes.empty()) changes = look[0] + ":" + changes;
    }
    if (!changes.empty()) {
      ++changed;
      f.Note("round " + std::to_string(round) + ": " + changes);
    }
    EXPECT_EQ(Run(w), 0) << reliability::Output(w);
    Census c;
    if (source[0] == '#') {
      CountWorld(w, {"back"}, c);
      reliability::CountOutbound(w + "/in", c);
    } else {
      CountWorld(w, {"back", source}, c);
    }
    f.Add(c, Range(1, kMessages), "round " + std::to_string(round));
  }
  f.Report(std::string("looking after a killed move, ") + k.name + " (" + std::to_string(changed) +
               " rounds changed the tree)",
           changed);
}

INSTANTIATE_TEST_SUITE_P(Sources, SharedLookOnlyTest,
                         ::testing::Values(LookCase{"PacketBase", "##in"}, LookCase{"Squish", "$sq/net"}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- The sysop deletes from the target --------------------------------------------------

class SharedSysopDeletesTest : public SharedWorldTest, public ::testing::WithParamInterface<const char*> {};

// Between a killed Move and the next run the sysop deletes a message from
// the target. That one may stay deleted (or come again from the source);
// every other message is there once, none deleted from the source.
TEST_P(SharedSysopDeletesTest, NoDoubleAndNoOtherMessageGone) {
  const std::string target = GetParam();
  const int kMessages = 300;
  auto prepare = [&](const std::string& w) {
    MakeBaseDirs(w);
    WriteMail(w + "/netmail", 1, kMessages);
    Config(w, MoveConfig("netmail", target));
  };
  SignalClock clock(TimeOf(prepare));
  Figures f;
  int deleted = 0;
  for (int round = 0; round < Rounds(15, 60); ++round) {
    const std::string w = NewWorld();
    prepare(w);
    ++f.rounds;
    if (clock.Signal(reliability::Start(w, Args()), SIGKILL, rng)) ++f.kills;
    // The sysop's editor opens the base first: a change the kill cut short
    // is undone then, so the census counts what the editor shows.
    WithMessage(Absolute(w, target), -1, [](MsgBase&, cMSG&) {});
    Census in;
    reliability::CountNamed(Absolute(w, target), in);
    std::set<int> gone;
    if (!in.inBases.empty()) {
      // The last one written (the one in doubt) or another, by turns.
      auto it = in.inBases.end();
      --it;
      if (round % 2 == 1) {
        it = in.inBases.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, in.inBases.size() - 1)(rng));
      }
      const int n = it->first;
      EXPECT_TRUE(WithMessage(Absolute(w, target), n, [](MsgBase& b, cMSG&) { EXPECT_EQ(b.DeleteMsg(), 1); }));
      gone.insert(n);
      ++deleted;
    }
    EXPECT_EQ(Run(w), 0) << reliability::Output(w);
    Census c;
    CountWorld(w, {"netmail", target}, c);
    f.Add(c, Range(1, kMessages), "round " + std::to_string(round), {}, gone);
  }
  f.Report("sysop deletes from the target of a killed move, " + target + " (" + std::to_string(deleted) + " deleted)");
}

INSTANTIATE_TEST_SUITE_P(Targets, SharedSysopDeletesTest, ::testing::Values("target", "$sq/net"),
                         [](const auto& i) { return std::string(i.param[0] == '$' ? "Squish" : "Msg"); });

// ---- A source delete that fails ---------------------------------------------------------

// A directory in which nothing can be deleted, created or renamed while the
// object lives: chmod 0555, or for root (whom modes do not stop) the
// immutable attribute.
class Frozen {
 public:
  explicit Frozen(const std::string& dir) : dir_(dir) {
    if (geteuid() == 0) {
      immutable_ = std::system(("chattr +i '" + dir + "' 2>/dev/null").c_str()) == 0;
    } else {
      chmod(dir.c_str(), 0555);
    }
    const std::string probe = dir + "/.probe";
    FILE* f = std::fopen(probe.c_str(), "w");
    works_ = f == nullptr;
    if (f) {
      std::fclose(f);
      std::remove(probe.c_str());
    }
  }
  ~Frozen() { Thaw(); }
  void Thaw() {
    if (immutable_) {
      immutable_ = std::system(("chattr -i '" + dir_ + "'").c_str()) != 0;
    }
    chmod(dir_.c_str(), 0755);
  }
  bool works() const { return works_; }

 private:
  std::string dir_;
  bool immutable_ = false;
  bool works_ = false;
};

struct FailCase {
  const char* name;
  const char* target;  // nullptr: routed
};

class SharedSourceDeleteFailsTest : public SharedWorldTest, public ::testing::WithParamInterface<FailCase> {};

// A route or move whose source message cannot be deleted (no kill at all);
// then a normal run: no message routed or moved twice.
TEST_P(SharedSourceDeleteFailsTest, NextRunDoesNotDoItAgain) {
  const FailCase& k = GetParam();
  const int kMessages = 20;
  const std::string w = NewWorld();
  MakeBaseDirs(w);
  WriteMail(w + "/netmail", 1, kMessages);
  Config(w, k.target ? MoveConfig("netmail", k.target) : kHead + kRoute);
  int failed = -1;
  {
    Frozen frozen(w + "/netmail");
    if (!frozen.works()) GTEST_SKIP() << "no way to make a directory read-only here";
    failed = Run(w);
  }
  EXPECT_EQ(Run(w), 0) << reliability::Output(w);
  Census c;
  std::vector<std::string> bases = {"netmail"};
  if (k.target) bases.emplace_back(k.target);
  CountWorld(w, bases, c);
  Figures f;
  f.rounds = 1;
  f.Add(c, Range(1, kMessages), "after the failed deletes (status " + std::to_string(failed) + ")");
  f.Report(std::string("source delete fails, ") + k.name);
}

INSTANTIATE_TEST_SUITE_P(Steps, SharedSourceDeleteFailsTest,
                         ::testing::Values(FailCase{"Route", nullptr}, FailCase{"MoveToMsg", "target"},
                                           FailCase{"MoveToSquish", "$sq/net"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct SettleFailCase {
  const char* name;
  const char* target;  // nullptr: routed
  bool stopped;        // the route was stopped with its message whole, not run with the delete failing
  bool busy;           // the node was busy at start-up (a call in progress)
};

class SharedSettleDeleteFailsTest : public SharedWorldTest, public ::testing::WithParamInterface<SettleFailCase> {};

// What an interrupted route or move left is settled by a run that finds the
// message in its packet or target but cannot delete it from its source
// (the directory read-only); the mailer sends every packet without a flag;
// runs without the fault finish: each message once. The first run either
// fails its deletes (the step is left written) or is stopped with the
// route's message whole in its packet and no outcome logged; with `busy`
// the settle comes when the run first routes to the node.
TEST_P(SharedSettleDeleteFailsTest, NoMessageRoutedOrMovedTwice) {
  const SettleFailCase& k = GetParam();
  const int kMessages = 4;
  const std::string strace = reliability::FindStrace();
  if (k.stopped && strace.empty())
    GTEST_SKIP() << "strace is not installed: the test stops runs at their calls with it";
  auto prepare = [&](const std::string& w) {
    MakeBaseDirs(w);
    WriteMail(w + "/netmail", 1, kMessages, 2);
    Config(w, k.target ? MoveConfig("netmail", k.target) : kHead + kRoute);
  };
  std::string w = NewWorld();
  prepare(w);
  if (k.stopped) {
    // Stopped at a write (SIGTERM) until its message is left whole.
    for (int n = 1; n <= 16 && !UndecidedRouteLeft(w, true); ++n) {
      w = NewWorld();
      prepare(w);
      RunUnderStrace(strace, w, "pwrite64", n);
    }
    ASSERT_TRUE(UndecidedRouteLeft(w, true)) << "no stop at a write left a route whole and undecided";
    if (k.busy) CallInProgress(w);
  } else {
    Frozen frozen(w + "/netmail");
    if (!frozen.works()) GTEST_SKIP() << "no way to make a directory read-only here";
    Run(w);
  }
  int serial = 0;
  {
    Frozen frozen(w + "/netmail");
    if (!frozen.works()) GTEST_SKIP() << "no way to make a directory read-only here";
    Run(w);
    CallEnded(w);
    if (fs::exists(w + "/out")) SendUnflagged(w + "/out", w + "/sent", serial);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Run(w), 0) << reliability::Output(w);
    if (fs::exists(w + "/out")) SendUnflagged(w + "/out", w + "/sent", serial);
  }
  Census c;
  std::vector<std::string> bases = {"netmail"};
  if (k.target) bases.emplace_back(k.target);
  CountWorld(w, bases, c);
  EXPECT_TRUE(c.flags.empty());
  Figures f;
  f.rounds = 1;
  f.Add(c, Range(1, kMessages), "after a settle whose delete failed");
  f.Report(std::string("settle finds the message delivered, its delete fails, ") + k.name);
}

// The same settle of a route stopped with its message whole, in this
// process, with the Nth write failing as well (for each N up to 30): the
// line of the log that says the packet holds the message may be the one
// that fails, and the node's flag then stays for the next run. Then the
// mailer sends and runs without faults finish: each message once, no flag
// left. A failing write that keeps the run from making its step log at all
// is not this case (such a run settles nothing and routes unrecorded): those
// rounds are counted apart and not checked.
TEST_F(SharedWorldTest, SettleWhoseDeleteAndWritesFailRoutesNothingTwice) {
  const std::string strace = reliability::FindStrace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed: the test stops runs at their calls with it";
  const int kMessages = 4;
  // The logs name their files by absolute paths: each round stops a route
  // of its own world, at the write found first.
  auto stop = [&](int at) {
    const std::string w = NewWorld();
    WriteMail(w + "/netmail", 1, kMessages, 2);
    Config(w, kHead + kRoute);
    RunUnderStrace(strace, w, "pwrite64", at);
    return w;
  };
  int at = 1;
  while (at <= 16 && !UndecidedRouteLeft(stop(at), true)) ++at;
  ASSERT_LE(at, 16) << "no stop at a write left a route whole and undecided";
  Figures f;
  int kept = 0, noLog = 0;
  for (int n = 1; n <= 30; ++n) {
    const std::string w = stop(at);
    ASSERT_TRUE(UndecidedRouteLeft(w, true)) << "the stop at write " << at << " left no route whole";
    const std::string when = "write " + std::to_string(n) + " failed";
    {
      Frozen frozen(w + "/netmail");
      if (!frozen.works()) GTEST_SKIP() << "no way to make a directory read-only here";
      platform::FaultPlan plan;
      plan.failWriteAt = n;
      testutil::LogCapture quiet;
      reliability::RunHere(w, false, plan);
      kept += quiet.console.find("stays flagged") != std::string::npos ? 1 : 0;
      noLog += quiet.console.find("Unable to create the step log") != std::string::npos ? 1 : 0;
    }
    // A run that could not make its step log routes nothing: counted too.
    ++f.rounds;
    int serial = 0;
    SendUnflagged(w + "/out", w + "/sent", serial);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Run(w), 0) << when << reliability::Output(w);
      SendUnflagged(w + "/out", w + "/sent", serial);
    }
    Census c;
    CountWorld(w, {"netmail"}, c);
    EXPECT_TRUE(c.flags.empty()) << when;
    f.Add(c, Range(1, kMessages), when);
  }
  EXPECT_GT(kept, 0) << "no failing write met the line that says the packet holds the message";
  f.Report("settle finds the route's message whole, its delete and the Nth write fail (" + std::to_string(kept) +
           " runs left the flag; " + std::to_string(noLog) + " runs without a step log)");
}

INSTANTIATE_TEST_SUITE_P(Steps, SharedSettleDeleteFailsTest,
                         ::testing::Values(SettleFailCase{"RouteWritten", nullptr, false, false},
                                           SettleFailCase{"RouteStoppedWhole", nullptr, true, false},
                                           SettleFailCase{"RouteStoppedWholeNodeBusy", nullptr, true, true},
                                           SettleFailCase{"MoveToMsg", "target", false, false},
                                           SettleFailCase{"MoveToSquish", "$sq/net", false, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- The node busy at start-up, free at the unpack ----------------------------------------

class SharedBusyAtStartTest : public SharedWorldTest, public ::testing::WithParamInterface<bool> {};

// A killed route leaves a step undecided; another program then holds the
// node's flag. Either a whole run meets the flag and the flag goes before a
// -u run (param false), or the flag goes at a random moment of the -u run
// itself, between its start-up and its unpack when the moment is right
// (true). Then a run that is not killed: each message once.
TEST_P(SharedBusyAtStartTest, UnpackAfterTheFlagGoesStoresEachMessageOnce) {
  const bool duringRun = GetParam();
  const int kMessages = 600;
  const std::string config = kHead + "TempMail: temp\n" + kRoute;
  auto prepare = [&](const std::string& w) {
    MakeBaseDirs(w);
    WriteMail(w + "/netmail", 1, kMessages);
    Config(w, config);
  };
  SignalClock clock(TimeOf(prepare));
  Figures f;
  for (int round = 0; round < Rounds(15, 60); ++round) {
    const std::string w = NewWorld();
    prepare(w);
    ++f.rounds;
    if (clock.Signal(reliability::Start(w, Args()), SIGKILL, rng)) ++f.kills;
    // The dead run's flags become flags of a live program (this one).
    const std::vector<std::string> flags = FilesEndingIn(w + "/out", ".bsy");
    for (const std::string& fl : flags) testutil::WriteFile(fl, std::to_string(getpid()) + "\n");
    if (duringRun) {
      const pid_t pid = reliability::Start(w, Args({"-u"}));
      SleepMicros(std::uniform_int_distribution<long>(0, 20000)(rng));
      for (const std::string& fl : flags) fs::remove(fl);
      reliability::Wait(pid);
    } else {
      EXPECT_EQ(Run(w), 0) << reliability::Output(w);
      for (const std::string& fl : flags) fs::remove(fl);
      EXPECT_EQ(Run(w, {"-u"}), 0) << reliability::Output(w);
    }
    EXPECT_EQ(Run(w), 0) << reliability::Output(w);
    Census c;
    CountWorld(w, {"netmail", "temp"}, c);
    f.Add(c, Range(1, kMessages), "round " + std::to_string(round));
  }
  f.Report(std::string("node busy at start-up, free at -u, ") +
           (duringRun ? "flag gone during -u" : "flag gone before -u"));
}

INSTANTIATE_TEST_SUITE_P(FlagGoes, SharedBusyAtStartTest, ::testing::Bool(), [](const auto& i) {
  return std::string(i.param ? "DuringTheUnpackRun" : "BeforeTheUnpackRun");
});

// ---- The source renumbered, the Move left out ---------------------------------------------

struct AfterKillCase {
  const char* name;
  const char* target;  // nullptr: routed
  bool renumber;       // the source's files renumbered 1..n (else the Move left out of the configuration)
};

class SharedAfterKillChangeTest : public SharedWorldTest, public ::testing::WithParamInterface<AfterKillCase> {};

// Renumbers a *.MSG directory as a tosser packs it: the files get the
// numbers 1..n in their order.
void Renumber(const std::string& dir) {
  std::vector<std::pair<int, std::string>> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") files.emplace_back(std::atoi(name.c_str()), name);
  }
  std::sort(files.begin(), files.end());
  int next = 0;
  for (const auto& [n, name] : files) {
    if (++next != n) fs::rename(dir + "/" + name, dir + "/" + std::to_string(next) + ".msg");
  }
}

// Between a killed route or move and the next run the source directory is
// renumbered, or the Move is taken out of the configuration. The next run
// leaves each message once, and the step settled: a further run changes
// nothing.
TEST_P(SharedAfterKillChangeTest, SettledOnceAndNothingPending) {
  const AfterKillCase& k = GetParam();
  const int kMessages = 300;
  auto prepare = [&](const std::string& w) {
    MakeBaseDirs(w);
    fs::create_directories(w + "/other");
    WriteMail(w + "/netmail", 1, kMessages);
    Config(w, k.target ? MoveConfig("netmail", k.target) : kHead + kRoute);
  };
  SignalClock clock(TimeOf(prepare));
  Figures f;
  int pending = 0;
  for (int round = 0; round < Rounds(15, 60); ++round) {
    const std::string w = NewWorld();
    prepare(w);
    ++f.rounds;
    if (clock.Signal(reliability::Start(w, Args()), SIGKILL, rng)) ++f.kills;
    RemoveStaleFlags(w + "/out");
    if (k.renumber) {
      Renumber(w + "/netmail");
    } else {
      Config(w, kHead + "ScanDir: other\nMask: * * * * * *\nAction: Ignore\n");
    }
    EXPECT_EQ(Run(w), 0) << reliability::Output(w);
    const Tree settled = Snapshot(w);
    EXPECT_EQ(Run(w), 0) << reliability::Output(w);
    const std::string changes = TreeChanges(settled, Snapshot(w));
    if (!changes.empty()) {
      ++pending;
      f.Note("round " + std::to_string(round) + ", a further run:" + changes);
    }
    Census c;
    CountWorld(w, {"netmail", k.target ? k.target : "other"}, c);
    f.Add(c, Range(1, kMessages), "round " + std::to_string(round));
  }
  f.Report(std::string("after a killed step, ") + k.name + " (" + std::to_string(pending) +
               " rounds left work for a further run)",
           pending);
}

INSTANTIATE_TEST_SUITE_P(Changes, SharedAfterKillChangeTest,
                         ::testing::Values(AfterKillCase{"RouteSourceRenumbered", nullptr, true},
                                           AfterKillCase{"MoveSourceRenumbered", "target", true},
                                           AfterKillCase{"MoveLeftOutToMsg", "target", false},
                                           AfterKillCase{"MoveLeftOutToSquish", "$sq/net", false}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- A target restored from a backup, or made anew -----------------------------------------

struct RestoreCase {
  const char* name;
  const char* target;
  bool restore;  // the backup copied back; else the base made anew, empty
};

class SharedRestoredTargetTest : public SharedWorldTest, public ::testing::WithParamInterface<RestoreCase> {};

// The target of a Move is backed up before a run, the run is killed, and
// the backup is put back (or the tosser makes the base anew, empty). Nothing
// the backup held and nothing left in the source is lost, nothing is stored
// twice, and the base is not refused by later runs.
TEST_P(SharedRestoredTargetTest, BackupAndSourceKeptBaseNotRefused) {
  const RestoreCase& k = GetParam();
  const std::string target = k.target;
  const int kMessages = 300, kHeld = 50;
  auto prepare = [&](const std::string& w) {
    MakeBaseDirs(w);
    WriteMail(w + "/held", 1001, kHeld);
    Config(w, MoveConfig("held", target));
    ASSERT_EQ(Run(w), 0) << reliability::Output(w);
    WriteMail(w + "/netmail", 1, kMessages);
    Config(w, MoveConfig("netmail", target));
  };
  SignalClock clock(TimeOf(prepare));
  Figures f;
  int refused = 0;
  for (int round = 0; round < Rounds(12, 50); ++round) {
    const std::string w = NewWorld();
    prepare(w);
    const std::string dir = DirOf(w, target);
    fs::copy(dir, w + "/backup", fs::copy_options::recursive);
    ++f.rounds;
    if (clock.Signal(reliability::Start(w, Args()), SIGKILL, rng)) ++f.kills;
    Census source;
    reliability::CountBase(w + "/netmail", source);
    std::set<int> expected;
    for (const auto& [n, times] : source.inBases) expected.insert(n);
    fs::remove_all(dir);
    if (k.restore) {
      fs::copy(w + "/backup", dir, fs::copy_options::recursive);
      for (int n = 1001; n < 1001 + kHeld; ++n) expected.insert(n);
    } else {
      fs::create_directories(dir);
      if (target[0] == '$' || target[0] == '@') {
        const auto type = target[0] == '$' ? msgapi::AreaType::Squish : msgapi::AreaType::Jam;
        ASSERT_TRUE(msgapi::Area::Open(Absolute(w, target).substr(1), msgapi::AreaMode::Create, type));
        ResetAllState();
      }
    }
    for (int run = 0; run < 2; ++run) {
      const int status = Run(w);
      const std::string out = reliability::Output(w);
      if (status != 0 || out.find("Unable to open message base") != std::string::npos) {
        ++refused;
        f.Note("round " + std::to_string(round) + ": status " + std::to_string(status) + "\n" + out);
      }
    }
    Census c;
    CountWorld(w, {"netmail", target}, c);
    f.Add(c, expected, "round " + std::to_string(round));
  }
  f.Report(std::string("target ") + (k.restore ? "restored from a backup, " : "made anew, ") + k.name + " (" +
               std::to_string(refused) + " runs refused it)",
           refused);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SharedRestoredTargetTest,
    ::testing::Values(RestoreCase{"RestoredMsg", "target", true}, RestoreCase{"RestoredSquish", "$sq/net", true},
                      RestoreCase{"RestoredJam", "@jam/net", true}, RestoreCase{"MadeAnewMsg", "target", false},
                      RestoreCase{"MadeAnewSquish", "$sq/net", false}, RestoreCase{"MadeAnewJam", "@jam/net", false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace

// Power cuts: what a run leaves on disk when the power goes at any moment.
//
// A kill (crash_reliability_test.cc) keeps everything the program wrote,
// for the kernel still has it; a power cut keeps only what was synced. Each
// flow here runs the built program once under strace, replays its calls on
// a model of its directory (tests/powercut/fs_model.h) and, for cut points
// spread over the run and just before and after each sync, writes the files
// as a power cut there would leave them. The program then runs again on
// that state, not cut, as it would after the reboot (stale busy flags
// removed first, as the operator would), and the census counts every
// message: lost (found nowhere), stored twice, and damage (a torn message
// file, a packet without its terminator, a damaged base).
//
// With `Durability: batch` nothing may be lost or damaged; with
// `Durability: none` the figures are only printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/helpers/test_util.h"
#include "tests/powercut/fs_model.h"
#include "tests/powercut/strace_log.h"
#include "tests/reliability_util.h"

namespace {

namespace fs = std::filesystem;
using reliability::Census;

// Whether the program knows the Durability setting. Until it does, each flow
// runs once without the line and its figures are printed, not checked.
constexpr bool kDurabilitySetting = true;

constexpr int kMessages = 150;
constexpr int kEvenCuts = 40;  // spread over the run
constexpr int kSyncCuts = 40;  // at most, just before and after syncs

// The calls strace records: everything that changes a file or a directory,
// makes it durable, or moves a descriptor's offset.
constexpr const char* kTraced =
    "trace=open,openat,openat2,creat,close,close_range,dup,dup2,dup3,fcntl,read,readv,lseek,"
    "write,writev,pwrite64,pwritev,pwritev2,ftruncate,truncate,fallocate,rename,renameat,renameat2,"
    "link,linkat,symlink,symlinkat,unlink,unlinkat,mkdir,mkdirat,rmdir,mknod,mknodat,fsync,fdatasync,"
    "syncfs,sync,sync_file_range,copy_file_range,sendfile,splice,chdir,fchdir,clone,clone3,fork,vfork,"
    "mmap,io_uring_setup";

// A place a message may be: "out" the outbound, "@path" JAM, "$path" Squish,
// else a *.MSG directory (relative to the run's directory).
void CountPlace(const std::string& dir, const std::string& place, Census& c) {
  if (place == "out") {
    if (fs::exists(dir + "/out")) reliability::CountOutbound(dir + "/out", c);
    return;
  }
  const char kind = place[0];
  const std::string path = dir + "/" + (kind == '@' || kind == '$' ? place.substr(1) : place);
  if (kind == '@' && !fs::exists(path + ".jhr")) return;
  if (kind == '$' && !fs::exists(path + ".sqd")) return;
  if (kind != '@' && kind != '$' && !fs::exists(path)) return;
  reliability::CountNamed(kind == '@' || kind == '$' ? kind + path : path, c);
}

struct Flow {
  const char* name;
  std::string body;  // the configuration after Address, Durability and LogFile
  std::vector<std::string> args;
  std::vector<std::string> sources, places;  // where the messages start; everywhere they may be
  // Writes what the run starts from (the configuration is written already,
  // `run` runs the program on it, with -u when asked, `config` writes
  // another one).
  std::function<void(const std::string& dir, const std::function<void(const std::string&)>& config,
                     const std::function<void(bool unpack)>& run)>
      setup;
};

void PrintTo(const Flow& f, std::ostream* os) { *os << f.name; }

const char* const kRouteBody =
    "Outbound: out\nKillRoutedMessage: Always\nScanDir: netmail\nMask: * * * * * *\nAction: Route Normal %\n";

// Messages first..first+count-1 routed into the outbound (to four nodes).
void RouteIntoOutbound(const std::string& dir, int first, int count, const std::string& tempMail,
                       const std::function<void(const std::string&)>& config, const std::function<void(bool)>& run) {
  reliability::WriteNetmail(dir + "/netmail", first, count);
  config("CreateMissingBase\nTempMail: " + tempMail + "\n" + kRouteBody);
  run(false);
}

std::vector<Flow> Flows() {
  std::vector<Flow> flows;
  flows.push_back(Flow{"Route",
                       kRouteBody,
                       {"-c", "bravik.cfg"},
                       {"netmail"},
                       {"netmail", "out"},
                       [](const std::string& dir, auto&, auto&) {
                         reliability::WriteNetmail(dir + "/netmail", 1, kMessages);
                         fs::create_directories(dir + "/out");
                       }});
  // -u into a TempMail base that already holds ten of them; the rest come
  // in the outbound.
  for (const auto& [name, base] : {std::pair<const char*, std::string>{"UnpackToMsg", "temp"},
                                   std::pair<const char*, std::string>{"UnpackToJam", "@temp/net"}}) {
    const std::string tempMail = base;  // a lambda takes a copy, not the binding
    const std::string body = "Outbound: out\nCreateMissingBase\nTempMail: " + tempMail + "\n";
    flows.push_back(Flow{name,
                         body,
                         {"-c", "bravik.cfg", "-u"},
                         {"out"},
                         {"out", tempMail},
                         [tempMail, body](const std::string& dir, auto& config, auto& run) {
                           fs::create_directories(dir + "/temp");
                           RouteIntoOutbound(dir, 1, 10, tempMail, config, run);
                           config(body);
                           run(true);  // the ten into TempMail
                           RouteIntoOutbound(dir, 11, kMessages - 10, tempMail, config, run);
                           config(body);
                         }});
  }
  // Move from *.MSG into a Squish base that already holds ten of them.
  const std::string moveBody = "CreateMissingBase\nScanDir: netmail\nMask: * * * * * *\nAction: Move $sq/net\n";
  flows.push_back(Flow{"MoveToSquish",
                       moveBody,
                       {"-c", "bravik.cfg"},
                       {"netmail"},
                       {"netmail", "$sq/net"},
                       [](const std::string& dir, auto&, auto& run) {
                         fs::create_directories(dir + "/sq");
                         reliability::WriteNetmail(dir + "/netmail", 1, 10);
                         run(false);
                         reliability::WriteNetmail(dir + "/netmail", 11, kMessages - 10);
                       }});
  return flows;
}

// The figures of one flow under one setting, summed over its cuts.
struct Figures {
  int steps = 0, syncs = 0, cuts = 0;
  int lost = 0, twice = 0, damaged = 0, failedRuns = 0;  // lost, twice: messages summed over the cuts
  int cutsLosing = 0, mostLost = 0;
  std::vector<std::string> examples;  // the first few cuts that lost or damaged something
};

class PowerCutTest : public ::testing::TestWithParam<Flow> {
 protected:
  void SetUp() override {
    strace_ = reliability::FindStrace();
    if (strace_.empty()) GTEST_SKIP() << "strace is not installed: the power-cut test needs it to record a run";
    const testutil::RunResult probe = testutil::RunCommand({strace_, "-f", "-qq", "-o", "/dev/null", "/bin/true"}, "/");
    if (probe.status != 0) GTEST_SKIP() << "strace cannot trace here (ptrace refused?): " << probe.err;
    dir_ = fs::canonical(tmp_.path()).string() + "/run";
    fs::create_directories(dir_);
  }

  std::string Config(const std::string& durability, const std::string& body) const {
    return "Address: 2:5020/1\n" + (durability.empty() ? "" : "Durability: " + durability + "\n") +
           "LogFile: bravik.log\n" + body;
  }

  void ClearRunDir() {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  }

  // The figures of the cuts that keep only what was synced into `f`, of
  // those with the names written back besides into `wb`.
  Figures Run(const std::string& durability, Figures& wb) {
    const Flow& flow = GetParam();
    Figures f;
    ClearRunDir();
    reliability::RunOptions options;
    options.args = flow.args;
    auto config = [&](const std::string& body) { testutil::WriteFile(dir_ + "/bravik.cfg", Config(durability, body)); };
    auto run = [&](bool unpack) {
      reliability::RunOptions plain;
      plain.args = {"-c", "bravik.cfg"};
      if (unpack) plain.args.emplace_back("-u");
      ASSERT_EQ(reliability::RunToEnd(dir_, plain), 0) << reliability::Output(dir_);
      fs::remove(dir_ + "/run.out");
      fs::remove(dir_ + "/run.err");
    };
    config(flow.body);
    flow.setup(dir_, config, run);
    if (HasFatalFailure()) return f;

    // The recorded run.
    const powercut::FsModel start(dir_);
    inSource_ = Census();
    for (const std::string& p : flow.sources) CountPlace(dir_, p, inSource_);
    const std::string trace = tmp_.path() + "/trace.log";
    const char* asan = std::getenv("ASAN_OPTIONS");
    // LeakSanitizer cannot work under ptrace; the sanitizer build runs without it here.
    const std::string asanOptions =
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    std::vector<std::string> argv = {strace_, "-f",  "-qq", "-X",    "raw", "-xx",       "-s",         "16777216",
                                     "-o",    trace, "-e",  kTraced, "-E",  asanOptions, BRAVIK_BINARY};
    argv.insert(argv.end(), flow.args.begin(), flow.args.end());
    const testutil::RunResult traced = testutil::RunCommand(argv, dir_);
    EXPECT_EQ(traced.status, 0) << traced.out << traced.err;
    std::string error;
    const std::vector<powercut::Call> calls = powercut::ParseLog(testutil::ReadFile(trace), &error);
    EXPECT_EQ(error, "");

    // The replay must end where the run ended.
    std::vector<int> syncSteps;
    {
      powercut::FsModel m = start;
      for (const powercut::Call& c : calls) {
        if (!m.Apply(c, &error)) {
          ADD_FAILURE() << error;
          return f;
        }
        if (m.lastWasSync()) syncSteps.push_back(m.steps());
      }
      EXPECT_EQ(m.Compare(dir_), "") << "the replay of the run does not end where the run ended";
      f.steps = wb.steps = m.steps();
      f.syncs = wb.syncs = static_cast<int>(syncSteps.size());
    }
    if (HasFailure()) return f;

    std::set<int> cuts;
    for (int i = 0; i < kEvenCuts; ++i) cuts.insert(f.steps * i / (kEvenCuts - 1));
    std::vector<int> nearSyncs;
    for (int s : syncSteps) {
      nearSyncs.push_back(s - 1);
      nearSyncs.push_back(s);
    }
    for (int i = 0; i < kSyncCuts && !nearSyncs.empty(); ++i) {
      cuts.insert(nearSyncs[nearSyncs.size() * static_cast<size_t>(i) / kSyncCuts]);
    }
    f.cuts = wb.cuts = static_cast<int>(cuts.size());

    powercut::FsModel m = start;
    auto call = calls.begin();
    for (int k : cuts) {
      while (m.steps() < k && call != calls.end()) m.Apply(*call++, &error);
      Recover(k, options, m, powercut::FsModel::Cut::kSynced, f);
      Recover(k, options, m, powercut::FsModel::Cut::kNamesWrittenBack, wb);
    }
    return f;
  }

  // The files of a cut after step k, the run after the reboot, the census.
  void Recover(int k, const reliability::RunOptions& options, const powercut::FsModel& m, powercut::FsModel::Cut cut,
               Figures& f) {
    const Flow& flow = GetParam();
    ClearRunDir();
    m.Write(dir_, cut);
    Census before;
    for (const std::string& p : flow.sources) CountPlace(dir_, p, before);
    for (const std::string& flag : before.flags) fs::remove(flag);
    const int status = reliability::RunToEnd(dir_, options);
    Census after;
    for (const std::string& p : flow.places) CountPlace(dir_, p, after);
    int lost = 0, twice = 0, released = 0;
    for (int n = 1; n <= kMessages; ++n) {
      if (inSource_.Count(n) > 0 && before.Count(n) == 0) ++released;
      if (after.Count(n) == 0) ++lost;
      if (after.Count(n) > 1) ++twice;
    }
    f.lost += lost;
    f.twice += twice;
    if (lost > 0) ++f.cutsLosing;
    f.mostLost = std::max(f.mostLost, lost);
    if (!after.damage.empty()) ++f.damaged;
    if (status != 0) ++f.failedRuns;
    if ((lost > 0 || twice > 0 || !after.damage.empty() || status != 0) && f.examples.size() < 3) {
      std::string e = "cut after step " + std::to_string(k) + " of " + std::to_string(f.steps) + ": " +
                      std::to_string(released) + " released from the source, " + std::to_string(lost) + " lost, " +
                      std::to_string(twice) + " twice, status " + std::to_string(status);
      if (!after.damage.empty()) e += ", " + after.damage.front();
      f.examples.push_back(e);
    }
  }

  static void Print(const char* flow, const std::string& setting, const Figures& f) {
    std::printf(
        "power cut, %s, %s: %d steps, %d syncs, %d cuts: %d cuts lost messages (%d in all, at most %d "
        "in one), %d stored twice, %d cuts left damage, %d runs after the cut failed\n",
        flow, setting.c_str(), f.steps, f.syncs, f.cuts, f.cutsLosing, f.lost, f.mostLost, f.twice, f.damaged,
        f.failedRuns);
    for (const std::string& e : f.examples) std::printf("  %s\n", e.c_str());
  }

  testutil::TempDir tmp_;
  std::string dir_, strace_;
  Census inSource_;  // the sources when the run began
};

TEST_P(PowerCutTest, SyncedWorkSurvives) {
  const char* name = GetParam().name;
  if (!kDurabilitySetting) {
    Figures wb;
    const Figures f = Run("", wb);
    Print(name, "without the Durability setting", f);
    Print(name, "without the Durability setting, names written back", wb);
    return;
  }
  Figures noneWb, batchWb;
  const Figures none = Run("none", noneWb);
  if (HasFailure()) return;
  Print(name, "Durability: none", none);
  Print(name, "Durability: none, names written back", noneWb);
  const Figures batch = Run("batch", batchWb);
  Print(name, "Durability: batch", batch);
  Print(name, "Durability: batch, names written back", batchWb);
  EXPECT_EQ(batch.lost, 0);
  EXPECT_EQ(batch.damaged, 0);
  EXPECT_EQ(batch.failedRuns, 0);
}

// ---- The model itself, on calls written by hand ------------------------------

// Strace's form of a call's strings: 'text' becomes "\x74\x65...".
std::string Hex(const std::string& line) {
  std::string out;
  bool in = false;
  for (char c : line) {
    if (c == '\'') {
      out += '"';
      in = !in;
    } else if (in) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(c));
      out += b;
    } else {
      out += c;
    }
  }
  return out;
}

// Every file and directory under dir, sorted: "a/ a/f=OLD b/".
std::string Listing(const std::string& dir) {
  std::set<std::string> items;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    items.insert(e.is_directory() ? rel + "/" : rel + "=" + testutil::ReadFile(e.path().string()));
  }
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : " ") + i;
  return out;
}

struct ModelCase {
  const char* what;
  std::vector<std::string> calls;  // of thread 7 unless a line names another; ROOT stands for the directory
  const char* synced;              // what a cut after the last call leaves
  const char* namesBack;           // the same with the names written back
};

// Flags: 0x41 O_WRONLY|O_CREAT, 0x201 O_WRONLY|O_TRUNC, 0x401 O_WRONLY|O_APPEND,
// 0x10000 O_DIRECTORY, 0x410001 O_TMPFILE|O_WRONLY; 0x1000 AT_EMPTY_PATH,
// 0x400 AT_SYMLINK_FOLLOW. The start: a/f holding "OLD", b/ empty.
const ModelCase kModelCases[] = {
    {"data synced, its new name not",
     {"openat(-100, 'a/n', 0x41, 0644) = 3", "write(3, 'new', 3) = 3", "fsync(3) = 0"},
     "a/ a/f=OLD b/",
     "a/ a/f=OLD a/n=new b/"},
    {"name synced, its data not",
     {"openat(-100, 'a/n', 0x41, 0644) = 3", "openat(-100, 'a', 0x10000) = 4", "write(3, 'new', 3) = 3",
      "fsync(4) = 0"},
     "a/ a/f=OLD a/n= b/",
     "a/ a/f=OLD a/n= b/"},
    {"written under a temporary name, synced, renamed, directory synced",
     {"openat(-100, 'ROOT/a/.t', 0x41, 0644) = 3", "write(3, 'ab', 2) = 2", "pwrite64(3, 'xyz', 3, 1) = 3",
      "fdatasync(3) = 0", "renameat2(-100, 'ROOT/a/.t', -100, 'a/g', 0x1) = 0", "openat(-100, 'a/', 0x10000) = 5",
      "fsync(5) = 0"},
     "a/ a/f=OLD a/g=axyz b/",
     "a/ a/f=OLD a/g=axyz b/"},
    {"a rename between directories, only the target synced",
     {"rename('a/f', 'b/f') = 0", "openat(-100, 'b', 0x10000) = 3", "fsync(3) = 0"},
     "a/ a/f=OLD b/ b/f=OLD",
     "a/ b/ b/f=OLD"},
    {"an unnamed file linked by AT_EMPTY_PATH and by /proc/self/fd",
     {"openat(-100, 'b', 0x410001) = 3", "write(3, 'one', 3) = 3", "fsync(3) = 0",
      "linkat(3, '', -100, 'b/1', 0x1000) = 0", "openat(-100, 'b', 0x410001) = 4", "write(4, 'two', 3) = 3",
      "linkat(-100, '/proc/self/fd/4', -100, 'b/2', 0x400) = 0", "openat(-100, 'b', 0x10000) = 5", "fsync(5) = 0"},
     "a/ a/f=OLD b/ b/1=one b/2=",
     "a/ a/f=OLD b/ b/1=one b/2="},
    {"removed while open, written and synced: the name stays until its directory is synced",
     {"openat(-100, 'a/f', 0x401) = 3", "unlink('a/f') = 0", "write(3, 'MORE', 4) = 4", "fsync(3) = 0"},
     "a/ a/f=OLDMORE b/",
     "a/ b/"},
    {"a truncation and an append, synced through another descriptor",
     {"openat(-100, 'a/f', 0x201) = 3", "openat(-100, 'a/f', 0x401) = 4", "write(4, 'N', 1) = 1",
      "write(3, 'ab', 2) = 2", "dup(4) = 6", "close(4) = 0", "write(6, 'z', 1) = 1", "openat(-100, 'a/f', 0) = 5",
      "fsync(5) = 0", "write(3, 'LATE', 4) = 4"},
     "a/ a/f=abz b/",
     "a/ a/f=abz b/"},
    {"syncfs: everything, new directories too; a call cut in two by another thread",
     {"mkdir('c', 0777) = 0", "openat(-100, 'c/x', 0x41, 0644) = 3", "write(3, 'ab' <unfinished ...>",
      "8 close(7 <unfinished ...>", "<... write resumed>, 2) = 2", "8 <... close resumed>) = 0",
      "rename('a/f', 'c/y') = 0", "syncfs(3) = 0", "write(3, 'cd', 2) = 2"},
     "a/ b/ c/ c/x=ab c/y=OLD",
     "a/ b/ c/ c/x=ab c/y=OLD"},
};

TEST(PowerCutModel, KeepsOnlyWhatWasSynced) {
  for (const ModelCase& mc : kModelCases) {
    SCOPED_TRACE(mc.what);
    testutil::TempDir tmp;
    const std::string root = fs::canonical(tmp.path()).string() + "/run";
    testutil::WriteFile(root + "/a/f", "OLD");
    fs::create_directories(root + "/b");
    std::string log;
    for (std::string line : mc.calls) {
      for (size_t at; (at = line.find("ROOT")) != std::string::npos;) line.replace(at, 4, root);
      log += (line[0] >= '0' && line[0] <= '9' ? "" : "7 ") + Hex(line) + "\n";
    }
    std::string error;
    const std::vector<powercut::Call> calls = powercut::ParseLog(log, &error);
    ASSERT_EQ(error, "");
    powercut::FsModel m(root);
    for (const powercut::Call& c : calls) ASSERT_TRUE(m.Apply(c, &error)) << error;
    for (auto [cut, expected] : {std::pair{powercut::FsModel::Cut::kSynced, mc.synced},
                                 std::pair{powercut::FsModel::Cut::kNamesWrittenBack, mc.namesBack}}) {
      const std::string out = tmp.path() + "/cut";
      fs::remove_all(out);
      fs::create_directories(out);
      m.Write(out, cut);
      EXPECT_EQ(Listing(out), expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, PowerCutTest, ::testing::ValuesIn(Flows()),
                         [](const ::testing::TestParamInfo<Flow>& i) { return std::string(i.param.name); });

}  // namespace

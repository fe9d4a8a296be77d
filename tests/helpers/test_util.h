// Shared test helpers: a temporary directory, whole-file helpers, a log
// capture and a runner for the built program.
#ifndef BRAVIK_TESTS_HELPERS_TEST_UTIL_H_
#define BRAVIK_TESTS_HELPERS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Path(std::string_view name) const;

 private:
  std::string path_;
};

// Writes a file (creating its directories); fails the test when it cannot.
void WriteFile(const std::string& path, std::string_view data);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// The crashmail settings of the point-and-boss tests against crashmail: the
// point 2:200/108.7 of the node 2:200/108, which packs everything for
// 2:201/128; its directories (in, out, tmp, netmail, bad) under dir, its
// netmail and bad areas of the given kind (MSG or JAM), and `options` (whole
// lines) behind DEFAULTZONE.
std::string PointCrashmailPrefs(const std::string& dir, std::string_view areaKind, std::string_view options);

// The real nodelists, packets and messages of ../shared/data (beside the
// project's root). Tests that read it are in suites named SharedData*:
// ctest labels them shared_data, and `make check` lists those it skipped.
std::string SharedDataDir();
// The path of sub inside it, or empty (after GTEST_SKIP naming the path)
// when it is not there: use as `SHARED_DATA_OR_SKIP(path, "packets");`.
#define SHARED_DATA_OR_SKIP(var, sub)                              \
  const std::string var = testutil::SharedDataDir() + "/" + (sub); \
  if (!std::filesystem::exists(var))                               \
  GTEST_SKIP() << "shared data: " << var << " not found (../shared/data beside the project)"
bool Exists(const std::string& path);

// While alive, the log's console, file and error outputs go to strings.
struct LogCapture {
  LogCapture();
  ~LogCapture();
  std::string console;
  std::string file;   // with time stamps, as the log file would get them
  std::string error;  // the error stream
};

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 not run
  std::string out;
  std::string err;
};
// Runs a program (argv[0] is its path) in directory cwd, capturing its
// outputs; killed after two minutes.
RunResult RunCommand(const std::vector<std::string>& argv, const std::string& cwd);
// Runs the built program (BRAVIK_BINARY) with the arguments, as RunCommand.
RunResult RunBravik(const std::vector<std::string>& args, const std::string& cwd);

// Another process holding a POSIX record lock on the whole of a file, as a
// tosser or an editor does while it works on a message. The lock is taken
// when the constructor returns and given up by Release() or destruction.
class LockHolder {
 public:
  LockHolder(const std::string& path, bool writeLock);
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool held() const { return child_ > 0; }
  void Release();

 private:
  int child_ = -1;
  int release_ = -1;  // write end: the child ends when it reads
};

// Configuration lines that every run which is meant to get past start-up
// needs (tests append their own lines).
std::string BaseConfig();

// Runs every test with fresh process-wide state (ResetAllState before and
// after) and a temporary directory.
class BravikTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempDir tmp;
};

}  // namespace testutil

#endif  // BRAVIK_TESTS_HELPERS_TEST_UTIL_H_

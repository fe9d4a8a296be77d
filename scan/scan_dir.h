// A ScanDir: one message base the program walks, the mask groups compared
// with each of its messages, and the options of its `ScanDir:` line. The two
// special ScanDirs `@BeforeRoute` and `@AfterRoute` have no base of their
// own; the Route action lends them the base being scanned for one message.
#ifndef BRAVIK_SCAN_SCAN_DIR_H_
#define BRAVIK_SCAN_SCAN_DIR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bases/msg_base.h"
#include "core/config_reader.h"
#include "core/settings.h"
#include "rules/do_list.h"
#include "scan/schedule.h"

struct cMSG;

class ScanDir {
 public:
  enum class Special { None, BeforeRoute, AfterRoute };

  ScanDir();
  ~ScanDir();
  ScanDir(const ScanDir&) = delete;
  ScanDir& operator=(const ScanDir&) = delete;

  std::vector<std::unique_ptr<DoList>> doLists;  // mask groups, configuration order
  std::vector<tTimes> times;                     // scan windows; empty = always due
  // The scanned base: ownedBase for an ordinary ScanDir; null for a special
  // one except while DoWithRoute lends it the base being routed from.
  MsgBase* base = nullptr;
  std::unique_ptr<MsgBase> ownedBase;
  bool renumber = false;
  bool unpack = false;
  // LoopStr:, MaxAge: and MaxAttachSize: of this ScanDir (unset: the
  // global value counts).
  ScanDirLimits limits;
  std::string flagFile;  // as written, with a leading '#' or '!'; empty = none
  Special special = Special::None;

  // The values in force for this ScanDir: its own when set, else the global
  // ones (empty / 0 when neither is set).
  const std::string& LoopStr() const;
  unsigned MaxAge() const;
  uint64_t MaxAttachSize() const;

  // Scans the base: 1 = go on with the next ScanDir, 0 = stop the run.
  int Scan();
  // The flag-file test: 1 when the base may be scanned.
  int FlagAllows() const;
  // The schedule test: 1 when the ScanDir is due. (scan/schedule.cc)
  int IsTime() const;
  // Runs the first `groups` mask groups on one message: 1 = go on, 0 = an
  // action failed.
  int DoMessage(size_t groups, MsgBase& b, cMSG& msg);
  // Runs a special ScanDir on a message being routed from base `b`: 1, or 0
  // when an action failed (or the ScanDir already holds a base).
  int DoWithRoute(MsgBase& b, cMSG& msg);

 private:
  void DeleteHashFlag() const;
};

// The ScanDirs of the configuration and the reader's view of them.
struct ScanDirList {
  std::vector<std::unique_ptr<ScanDir>> list;  // configuration order
};
ScanDirList& ScanDirs();
// Empties the list (tests and ResetAllState; the records are destroyed).
void ResetScanDirs();

// The reader's place (core/config_reader.h): the ScanDir made by the last
// `ScanDir:` line, the last `@BeforeRoute` and `@AfterRoute` read so far.
inline ScanDir* CurrentScanDir() { return Reader().place().scanDir; }
inline ScanDir* BeforeRouteScanDir() { return Reader().place().beforeRoute; }
inline ScanDir* AfterRouteScanDir() { return Reader().place().afterRoute; }

// Destroys every ScanDir in list order (the exit handler).
void DestroyScanDirs();

// `ScanDir:` keyword handler: 0, or -1 after ConfigError.
int ScanDirHandler();

#endif  // BRAVIK_SCAN_SCAN_DIR_H_

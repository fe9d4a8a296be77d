// Crash safety: the one place where the program records the steps that
// take a message from one place into another, and settles what a copy of
// the program that died (a kill, a crash, a power cut) left undecided.
// ARCHITECTURE.md, "Crash safety", tells the whole design; in short:
//
// - Each running copy has its own step log (recovery/step_log.h) in the
//   state directory, locked while it lives. A step logs its intent before
//   it touches anything, an outcome after each sub-step, and "done".
// - At start-up, before anything else, every dead copy's log is settled
//   (Start); a step on a node whose busy flag another program holds waits
//   until this run takes that node (SettleNode). The last outcome of a step
//   says what is left to do; files are looked at only for the sub-step that
//   was under way, by the identity the log recorded.
// - Durability (Durability: none, batch, message) decides when the data and
//   the log are synced: never, once per batch of steps (group commit), or
//   after every step.
//
// The object is the run's (Steps()); a test resets it with ResetRecovery.
#ifndef BRAVIK_RECOVERY_RECOVERY_H_
#define BRAVIK_RECOVERY_RECOVERY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "core/settings.h"
#include "recovery/busy_flag.h"
#include "recovery/record_file.h"
#include "recovery/step_log.h"

class MsgBase;

namespace recovery {

// The places the configuration names: every record must name a file in
// one of them, or it is refused.
struct Places {
  std::vector<std::string> bases;  // as MakeBase takes them
  std::vector<std::string> dirs;   // outbound and zone directories, APKT, inbound
};

// The directory (or path prefix) a base name stands for, absolute.
std::string PlaceOfBase(const std::string& base);

// The kinds of step and the outcomes they log.
inline constexpr std::string_view kRoute = "route";
inline constexpr std::string_view kMove = "move";
inline constexpr std::string_view kPacketMove = "packet-move";
inline constexpr std::string_view kUnpack = "unpack";
inline constexpr std::string_view kWritten = "written";
inline constexpr std::string_view kBatch = "batch";
inline constexpr std::string_view kGiveBack = "give-back";
inline constexpr std::string_view kLinking = "linking";
// The id Begin gives a step whose intent could not be logged.
inline constexpr uint64_t kRefused = ~uint64_t{0};
// The first entry of every log (step 0): the places of its run.
inline constexpr std::string_view kPlaces = "places";

// One step of a log as read back: its intent, its outcomes in order.
struct Step {
  uint64_t id = 0;
  Record intent;
  std::vector<Record> outcomes;  // each with its "what"
  bool done = false;
  // Its message was not found in its base while this run may route it (the
  // scan holds it), and no step of this run could take its deletion over:
  // it stays open until a later run finds the message gone.
  bool leftToRoute = false;
  const std::string& Kind() const;
  // The last outcome, or null.
  const Record* Last() const { return outcomes.empty() ? nullptr : &outcomes.back(); }
  // The last outcome of that kind, or null.
  const Record* LastOf(std::string_view what) const;
};
// The steps of a log's entries, in the order their intents were logged.
std::vector<Step> StepsOf(const std::vector<LogEntry>& entries);

class Recovery {
 public:
  // Start-up: the state directory made or checked, this copy's log created
  // and every dead copy's log settled. The read-only modes only say what a
  // run would settle. 1, or 0 after a line saying why (start-up fails).
  int Start(const Places& places);
  // The end of the run: the last group commit; the log is removed when
  // every step of it is done (else a later run settles it).
  void Finish();

  // Whether steps are logged, or refused because the log could not be made.
  bool Active() const { return log_.IsOpen() || noLog_; }
  Durability level() const { return level_; }

  // Logs a step's intent (kind: kRoute, ...) and gives its id; 0 when the
  // run keeps no log (the step then goes on unrecorded, as a run of the
  // read-only modes or a unit test does); kRefused when the intent could
  // not be written (a full disk, logged): the step must not begin.
  uint64_t Begin(std::string_view kind, Record intent);
  // Logs an outcome of the step. With Durability: message, the data the
  // step wrote are synced before it and the log after it.
  bool Outcome(uint64_t step, std::string_view what, Record fields);
  // The step is over (done or undone: nothing is left to settle). A step
  // that is never done (its source could not be released) keeps this run's
  // log for the next run to settle.
  void Done(uint64_t step);
  // Group commit: with Durability: batch or message, what every step wrote
  // and the log are on disk once it returns (the end of a ScanDir, of an
  // unpack batch, before a source is released by a batch's end).
  void Commit();

  // Before this run uses a node (its flag just taken): the steps that dead
  // copies left on it are settled now, an undecided route under the flag
  // made to name the dead copy for the time of its settle. False when the
  // flag had to be left to a dead copy's step (flag.held() is false then):
  // the node is not this run's to use.
  bool SettleNode(const std::string& nodeBase, BusyFlag& flag);
  // Takes the node's flag before SettleNode: for a dead copy's undecided
  // route that waits on the node, with that copy's token and kept through a
  // signal from the moment it is ours (SettleNode makes it this run's again).
  TakeResult TakeNode(BusyFlag& flag, const std::string& nodeBase, FlagUse use) const;

  // Whether a step that waits names the packet (its claim is that step's).
  bool Waits(const std::string& packet) const;

  // Whether settling a node (SettleNode) has just released this message
  // from its base: a route of the same message then packs nothing again.
  // Asked once. `step`: the step of this run that deletes it (a message not
  // found in its base may be the one the route holds), or 0.
  bool TakeReleased(const std::string& base, const std::string& key, uint64_t fp, uint64_t& step);
  // Logs a route step of this run that only deletes a message packed by an
  // interrupted run (its node, base, key and fingerprint); as Begin.
  uint64_t BeginPacked(const std::string& node, const std::string& base, const std::string& key, const std::string& fp);
  // Whether a settle found this message delivered by an interrupted run (in
  // its packet or its target) but could not delete it from its base: it is
  // not routed or moved again; only its deletion is left.
  bool Delivered(const std::string& base, const std::string& key, uint64_t fp) const;

  // Tests: the run ends as a kill ends it; its log stays, unlocked.
  void Abandon();

  // What the start-up found (tests, the read-only modes).
  size_t settledSteps() const { return settled_; }
  size_t waitingSteps() const;
  const std::string& stateDir() const { return dir_; }

  // Whether a path a record names is one of the configured places: of
  // this run's configuration, or of the configuration of the run that wrote
  // the log being settled (its first entry names them), so that a step is
  // settled after its base was taken out of the configuration.
  bool Allowed(const std::string& path) const;

 private:
  struct Adopted {
    StepLog log;
    std::vector<std::string> places;  // of the run that wrote it
    std::vector<Step> waiting;        // on nodes another program held
  };
  bool ChooseDir();
  void SettleDeadLogs();
  void SayWhatWouldBeSettled();
  // Settles one step (under the node's flag this run holds, or else under
  // one it takes); false when it must wait (its node is busy) or could not
  // be settled now.
  bool SettleStep(Step& step, BusyFlag* held);
  // keepFlag: the packet holds the message, and that could not be logged:
  // the node's flag must stay for the next run to settle the step again.
  bool SettleRoute(Step& step, bool& keepFlag);
  // Logs into the dead copy's log that the packet holds the message.
  bool LogWritten(Step& step);
  bool SettleMove(const Step& step);
  bool SettleUnpack(const Step& step);
  // The moves out of one packet are cut out together.
  void SettlePacketMoves(Adopted& from, std::vector<Step>& steps);
  // Releases a step's source message; false when it could not be (it
  // stays for a later run).
  bool ReleaseSource(const Step& step);
  std::unique_ptr<MsgBase> OpenTarget(const std::string& target) const;
  struct TargetView;
  bool ViewTarget(const std::string& target, TargetView& view) const;
  size_t BatchFound(const std::string& target, const Record& batch, const Record* linking,
                    const std::vector<uint64_t>& fps, const TargetView& view) const;
  void MarkDone(Adopted& from, const Step& step);
  void CountDone();

  std::vector<std::string> allowed_;  // absolute prefixes
  Adopted* settling_ = nullptr;       // the dead log being settled
  std::string dir_;
  StepLog log_;
  Durability level_ = Durability::Batch;
  uint64_t next_ = 1;
  std::set<uint64_t> open_;  // steps of this run not done
  std::vector<std::unique_ptr<Adopted>> adopted_;
  std::vector<platform::File> syncDirs_;  // one per file system of the places
  size_t sinceCommit_ = 0;
  size_t settled_ = 0;
  bool dirty_ = false;
  bool noLog_ = false;                        // the step log could not be made: no step begins
  std::map<std::string, uint64_t> released_;  // base, key and fingerprint of what SettleNode released: its step
  bool sourceReleased_ = false;               // the last settled step released its source message
  bool sourceGone_ = false;                   // ... because it was not found there
  std::set<std::string> delivered_;           // base, key and fingerprint of what a settle could not delete
};

Recovery& Steps();
void ResetRecovery();

// Gives the rest of a claimed packet from `from` on back under the packet's
// name (its header and those bytes; the whole claim renamed when nothing of
// it was unpacked; the claim removed when nothing is left), logging the
// give-back as an outcome of the step. NameTaken: a packet of that name came
// meanwhile; the claim stays.
enum class GiveBackResult { Done, NameTaken, Failed };
GiveBackResult GiveBack(Recovery& r, uint64_t step, const std::string& claimed, std::string_view data, size_t from,
                        const std::string& packet);
inline constexpr std::string_view kClaimedExt = ".bvu";

}  // namespace recovery

#endif  // BRAVIK_RECOVERY_RECOVERY_H_

/*
 * Keeps a log of the steps by which a run moves messages, and settles the steps that killed runs
 * left in theirs. Start fixes the places this run may touch, opens its own log and then works
 * through the others in the state directory; what cannot be decided yet waits in adopted_ until
 * SettleNode is called with the node's busy flag. A new step goes through Begin, Outcome and Done,
 * while Commit brings data and log to disk. Finish deletes a log with nothing open and leaves the
 * others for a later run.
 */
#include "recovery/recovery.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/busy_registry.h"
#include "core/log_stream.h"
#include "core/sys_error.h"

namespace recovery {

namespace {

const std::string kEmpty;

std::string FieldOr(const Record& r, std::string_view key) {
  const std::string* v = r.Get(key);
  return v != nullptr ? *v : std::string();
}

}  // namespace

std::string PlaceOfBase(const std::string& base) {
  std::string path = base;
  if (path.starts_with("##"))
    path.erase(0, 2);
  else if (!path.empty() && (path[0] == '#' || path[0] == '$' || path[0] == '@'))
    path.erase(0, 1);
  if (size_t bang = path.find('!'); base.starts_with('#') && bang != std::string::npos) path.resize(bang);
  path = platform::NormalizePath(path);
  // A packet base names its packets by a pattern in its directory.
  if (base.starts_with('#') && platform::FilePart(path).find_first_of("*?") != std::string_view::npos)
    path = std::string(platform::DirPart(path));
  return platform::MakeAbsolute(path);
}

namespace {

// Whether the path is the place, lies in it, or (for a Squish or JAM base,
// a path without its extension) is one of its files. A place that ends in
// '.' stands for every name that begins so (the outbound's zone directories).
bool Under(const std::string& path, const std::string& place) {
  // With the place /b/echo, the paths /b/echo/1.msg and /b/echo.sqd pass but /b/echo2 does not.
  // With the place /out. the path /out.002/x passes. This compares plain text, so both sides must
  // already be in the same absolute form.
  if (place.empty() || !path.starts_with(place)) return false;
  if (path.size() == place.size() || place.back() == '/' || place.back() == '.') return true;
  const char next = path[place.size()];
  return next == '/' || next == '.';
}

}  // namespace

const std::string& Step::Kind() const {
  const std::string* k = intent.Get("kind");
  return k != nullptr ? *k : kEmpty;
}

const Record* Step::LastOf(std::string_view what) const {
  for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it) {
    const std::string* w = it->Get("what");
    if (w != nullptr && *w == what) return &*it;
  }
  return nullptr;
}

// Rebuilds the steps in the order of their intents. The map holds indexes, not pointers, because
// steps may reallocate as it grows. An outcome or done without an earlier intent is skipped.
std::vector<Step> StepsOf(const std::vector<LogEntry>& entries) {
  std::vector<Step> steps;
  std::map<uint64_t, size_t> at;
  for (const LogEntry& e : entries) {
    if (e.mark == Mark::Intent) {
      at[e.step] = steps.size();
      steps.push_back(Step{e.step, e.fields, {}, false});
      continue;
    }
    auto it = at.find(e.step);
    if (it == at.end()) continue;
    if (e.mark == Mark::Done)
      steps[it->second].done = true;
    else
      steps[it->second].outcomes.push_back(e.fields);
  }
  return steps;
}

// ---- Start-up -------------------------------------------------------------

bool Recovery::ChooseDir() {
  if (!Cfg().stateDir.empty()) {
    dir_ = Cfg().stateDir;
  } else {
    std::string beside(platform::DirPart(Cfg().logFileName));
    if (Cfg().logFileName.empty() || (!beside.empty() && !platform::IsDirectory(beside)))
      beside = std::string(platform::DirPart(Run().configPath));
    dir_ = platform::JoinPath(beside, "bravik-state");
  }
  const std::string abs = platform::MakeAbsolute(dir_);
  for (const std::string& place : allowed_) {
    if (!Under(abs, place)) continue;
    Log().Level(100) << "The state directory " << dir_ << " lies in " << place
                     << ", which mailers and other programs write: name another with StateDir:." << '\n';
    return false;
  }
  return true;
}

// Gives 0 when the state directory cannot be used and 1 otherwise, also for a dry run or a run
// left without a log. allowed_ is filled first because ChooseDir tests the directory against it.
int Recovery::Start(const Places& places) {
  level_ = Cfg().durability;
  allowed_.clear();
  for (const std::string& b : places.bases) allowed_.push_back(PlaceOfBase(b));
  for (const std::string& d : places.dirs) allowed_.push_back(platform::MakeAbsolute(platform::NormalizePath(d)));
  if (!ChooseDir()) return 0;
  if (Run().dryRun) {
    SayWhatWouldBeSettled();
    return 1;
  }
  if (!platform::MakeOwnDir(dir_)) {
    Log().Level(100) << "Unable to use the state directory " << dir_ << Because(errno)
                     << ": it must be a directory of this user that nobody else may write." << '\n';
    return 0;
  }
  Record own;
  own.Add("kind", kPlaces);
  for (const std::string& p : allowed_) own.Add("place", p);
  // The places go in as step 0, ahead of the real steps, so that a later run settling this log
  // knows where its paths may lie.
  if (!log_.Create(dir_) || !log_.Append(LogEntry{Mark::Intent, 0, std::move(own)})) {
    // A full or failing disk: the run goes on without a log, and a step
    // that a kill or a failed delete could leave undecided does not begin
    // (its message waits for a run that can log it).
    Log().Level(100) << "Unable to create the step log in " << dir_ << Because(errno) << '\n';
    log_.Remove();
    // Makes Begin answer kRefused; without it Begin would return 0, as for a run that keeps no
    // log, and the step would go ahead unlogged.
    noLog_ = true;
    return 1;
  }
  // One descriptor per file system for the group commits.
  std::vector<std::string> syncs = {dir_};
  for (const std::string& p : allowed_) syncs.push_back(p);
  std::vector<dev_t> seen;
  for (const std::string& p : syncs) {
    std::string dir = platform::IsDirectory(p) ? p : std::string(platform::DirPart(p));
    const platform::FileInfo info = platform::Stat(dir.empty() ? "." : dir);
    if (!info.exists || std::find(seen.begin(), seen.end(), info.dev) != seen.end()) continue;
    platform::File f = platform::Open(dir.empty() ? "." : dir, platform::OpenMode::Read);
    if (!f.IsOpen()) continue;
    seen.push_back(info.dev);
    syncDirs_.push_back(std::move(f));
  }
  SettleDeadLogs();
  return 1;
}

void Recovery::SayWhatWouldBeSettled() {
  std::vector<platform::DirEntry> logs;
  if (!platform::ListDir(dir_, "*" + std::string(kLogExt), logs)) return;
  for (const platform::DirEntry& e : logs) {
    const std::string path = platform::JoinPath(dir_, e.name);
    std::vector<LogEntry> entries;
    bool live = false;
    if (!ReadLogAt(path, entries, live)) {
      Log().Level(200) << "Step log " << path << " is damaged: a run would leave it as it is." << '\n';
      continue;
    }
    if (live) continue;
    size_t open = 0;
    for (const Step& s : StepsOf(entries)) open += s.done || s.Kind() == kPlaces ? 0 : 1;
    Log().Level(200) << "A run would first settle " << open << " step(s) that an interrupted run left in " << path
                     << "." << '\n';
  }
}

void Recovery::SettleDeadLogs() {
  std::vector<platform::DirEntry> logs;
  if (!platform::ListDir(dir_, "*" + std::string(kLogExt), logs)) return;
  for (const platform::DirEntry& e : logs) {
    const std::string path = platform::JoinPath(dir_, e.name);
    if (platform::SameFile(path, log_.path())) continue;
    auto adopted = std::make_unique<Adopted>();
    std::vector<LogEntry> entries;
    bool damaged = false;
    if (!adopted->log.Adopt(path, entries, damaged)) {
      if (errno == EWOULDBLOCK) continue;  // its copy is running
      Log().Level(100) << "Step log " << path << " refused" << Because(errno)
                       << ": it is not a regular file of this user; remove it once you know whose it is." << '\n';
      continue;
    }
    if (damaged) {
      Log().Level(100) << "Step log " << path
                       << " is damaged and is left as it is: move it away once the bases it may name are checked."
                       << '\n';
      continue;
    }
    std::vector<Step> steps = StepsOf(entries);
    for (Step& s : steps) {
      if (s.id != 0 || s.Kind() != kPlaces) continue;
      adopted->places = s.intent.All("place");
      s.done = true;
    }
    // While this is set, Allowed also accepts the places the dead run recorded, which this run's
    // configuration may no longer name.
    settling_ = adopted.get();
    SettlePacketMoves(*adopted, steps);
    for (Step& s : steps) {
      if (s.done) continue;
      if (SettleStep(s, nullptr))
        MarkDone(*adopted, s);
      else
        adopted->waiting.push_back(s);
    }
    settling_ = nullptr;
    adopted->log.Flush();
    if (adopted->waiting.empty()) {
      adopted->log.Remove();
      continue;
    }
    adopted_.push_back(std::move(adopted));
  }
}

// The line is only queued, so the caller must flush the log. A kill before that leaves the step
// open, and the next run settles it once more.
void Recovery::MarkDone(Adopted& from, const Step& step) {
  ++settled_;
  from.log.AppendLater(LogEntry{Mark::Done, step.id, {}});
}

bool Recovery::Waits(const std::string& packet) const {
  for (const auto& a : adopted_)
    for (const Step& s : a->waiting)
      if (FieldOr(s.intent, "packet") == packet) return true;
  return false;
}

size_t Recovery::waitingSteps() const {
  size_t n = 0;
  for (const auto& a : adopted_) n += a->waiting.size();
  return n;
}

namespace {

// The newlines keep base "a" with key "bc" apart from base "ab" with key "c". fp must be the
// decimal text that std::to_string gives, or Delivered and TakeReleased miss the entry.
std::string ReleasedKey(const std::string& base, const std::string& key, const std::string& fp) {
  return base + '\n' + key + '\n' + fp;
}

}  // namespace

bool Recovery::Delivered(const std::string& base, const std::string& key, uint64_t fp) const {
  return !delivered_.empty() && delivered_.count(ReleasedKey(base, key, std::to_string(fp))) != 0;
}

// Answers once for each entry, which it erases. step becomes the one that took the deletion over,
// or 0 when no new step was needed.
bool Recovery::TakeReleased(const std::string& base, const std::string& key, uint64_t fp, uint64_t& step) {
  auto it = released_.find(ReleasedKey(base, key, std::to_string(fp)));
  if (it == released_.end()) return false;
  step = it->second;
  released_.erase(it);
  return true;
}

uint64_t Recovery::BeginPacked(const std::string& node, const std::string& base, const std::string& key,
                               const std::string& fp) {
  Record in;
  in.Add("node", node);
  in.Add("flag", platform::ProcessToken());
  // With this field set, TakeNode passes the step over when it looks for a flag token to reuse.
  in.Add("packed", 1);
  in.Add("source-base", base);
  in.Add("source-msg", key);
  in.Add("source-fp", fp);
  return Begin(kRoute, std::move(in));
}

// Leaves the logs on disk much as a kill would: unlike Finish it commits nothing and removes no
// log, so a later run finds the open steps.
void Recovery::Abandon() {
  log_.Close();
  for (auto& a : adopted_) a->log.Close();
  *this = Recovery();
}

// Tries the waiting steps of this node under its held flag and tells whether the flag is still
// held at the end. own may release the flag inside the loop; the remaining steps then fail the
// held test and go on waiting.
bool Recovery::SettleNode(const std::string& nodeBase, BusyFlag& flag) {
  // Once a step is decided (its done still pending, what this run took over
  // logged), the flag is this run's again, or goes.
  auto own = [&flag] {
    if (!flag.held()) return;
    if (flag.token() == platform::ProcessToken())
      KeepBusyFlag(flag.path(), false);  // kept for a step that named no run
    else if (!flag.HoldFor(platform::ProcessToken(), false))
      flag.Release();
  };
  for (auto& a : adopted_) {
    settling_ = a.get();
    std::vector<Step> still;
    for (Step& s : a->waiting) {
      sourceReleased_ = sourceGone_ = false;
      if (!s.leftToRoute && flag.held() && FieldOr(s.intent, "node") == nodeBase && SettleStep(s, &flag)) {
        // Only a message the step had packed; one it had not stays to be
        // routed. One not found may be the message this run routes now
        // (the scan holds it): a step of this run takes its deletion over
        // before this step is done.
        uint64_t step = 0;
        const std::string base = FieldOr(s.intent, "source-base"), key = FieldOr(s.intent, "source-msg"),
                          fp = FieldOr(s.intent, "source-fp");
        // The new step is logged before the old one is marked done, so a kill in between leaves
        // the message named in both logs rather than in neither.
        if (s.Kind() == kRoute && sourceGone_) step = BeginPacked(nodeBase, base, key, fp);
        if (s.Kind() == kRoute && sourceReleased_ && step != kRefused) released_[ReleasedKey(base, key, fp)] = step;
        if (step == kRefused) {
          // The new step could not be logged, so the old one stays open. The mark keeps SettleNode
          // and TakeNode from picking it again in this run.
          s.leftToRoute = true;
          still.push_back(s);
          continue;
        }
        MarkDone(*a, s);
        own();
      } else {
        still.push_back(s);
      }
    }
    a->waiting = std::move(still);
    a->log.Flush();
  }
  settling_ = nullptr;
  // Needed even when no step was settled, because TakeNode may have taken the flag under a dead
  // run's token.
  own();
  return flag.held();
}

// A waiting route step with no kWritten outcome still names the token its run used for the flag,
// and TakeFor gets that token. The first such step decides; one marked leftToRoute or packed does
// not count.
TakeResult Recovery::TakeNode(BusyFlag& flag, const std::string& nodeBase, FlagUse use) const {
  for (const auto& a : adopted_)
    for (const Step& s : a->waiting)
      if (!s.leftToRoute && s.Kind() == kRoute && s.LastOf(kWritten) == nullptr &&
          FieldOr(s.intent, "packed").empty() && FieldOr(s.intent, "node") == nodeBase)
        return flag.TakeFor(nodeBase, FieldOr(s.intent, "flag"), use);
  return flag.Take(nodeBase, use);
}

// ---- Steps of this run ----------------------------------------------------

uint64_t Recovery::Begin(std::string_view kind, Record intent) {
  // Two results are not step numbers: 0 lets the caller go ahead unlogged, and kRefused means the
  // step must not begin. Outcome and Done accept both and do nothing.
  if (!log_.IsOpen()) {
    if (!noLog_) return 0;  // a run that keeps no log (the read-only modes)
    Log().Level(100) << "Unable to write a step log in " << dir_ << ": the " << kind
                     << " waits for a run that can log it" << '\n';
    return kRefused;
  }
  const uint64_t id = next_++;
  intent.fields.insert(intent.fields.begin(), {"kind", std::string(kind)});
  if (!log_.Append(LogEntry{Mark::Intent, id, std::move(intent)})) {
    // A full disk: a step that a kill could leave undecided does not begin.
    Log().Level(100) << "Unable to write " << log_.path() << ". Errno: " << ErrnoText(errno) << '\n';
    return kRefused;
  }
  open_.insert(id);
  dirty_ = true;
  return id;
}

bool Recovery::Outcome(uint64_t step, std::string_view what, Record fields) {
  if (step == 0 || step == kRefused || !log_.IsOpen()) return true;
  // Brings the data written so far to disk before the log speaks of it; the reverse order could
  // leave an outcome whose data a crash lost.
  if (level_ == Durability::Message) Commit();
  fields.fields.insert(fields.fields.begin(), {"what", std::string(what)});
  bool ok = log_.Append(LogEntry{Mark::Outcome, step, std::move(fields)});
  if (ok && level_ == Durability::Message) ok = log_.Sync();
  if (!ok) Log().Level(100) << "Unable to write " << log_.path() << ". Errno: " << ErrnoText(errno) << '\n';
  dirty_ = true;
  return ok;
}

void Recovery::Done(uint64_t step) {
  if (step == 0 || step == kRefused || !log_.IsOpen()) return;
  // Queued only, since a lost done merely makes a later run look at the step again. Every 1000 of
  // them force a commit.
  log_.AppendLater(LogEntry{Mark::Done, step, {}});
  open_.erase(step);
  if (++sinceCommit_ >= 1000) Commit();
}

void Recovery::Commit() {
  sinceCommit_ = 0;
  if (!log_.IsOpen()) return;
  // At level None, or with nothing begun or reported since the last sync, the queued lines are
  // written out without the cost of a sync.
  if (level_ == Durability::None || !dirty_) {
    log_.Flush();
    return;
  }
  // The file systems go first and the log last, for the same reason as in Outcome.
  for (const platform::File& d : syncDirs_) platform::SyncFileSystem(d);
  log_.Sync();
  dirty_ = false;
}

void Recovery::Finish() {
  Commit();
  for (auto& a : adopted_) {
    a->log.Flush();
    if (a->waiting.empty())
      a->log.Remove();
    else
      a->log.Close();  // a later run settles the rest
  }
  adopted_.clear();
  if (!log_.IsOpen()) return;
  log_.Flush();
  if (open_.empty())
    log_.Remove();
  else
    log_.Close();
}

bool Recovery::Allowed(const std::string& path) const {
  if (path.empty()) return false;
  const std::string abs = platform::MakeAbsolute(platform::NormalizePath(path));
  for (const std::string& p : allowed_)
    if (Under(abs, p)) return true;
  // Null outside settling, so a dead run's places widen what is allowed only while its own steps
  // are being decided.
  if (settling_ != nullptr)
    for (const std::string& p : settling_->places)
      if (Under(abs, p)) return true;
  return false;
}

Recovery& Steps() {
  static Recovery* r = new Recovery;  // touched by the exit handler: never destroyed
  return *r;
}

void ResetRecovery() {
  // Must come first: the assignment drops the open logs and waiting steps that Finish closes or
  // removes.
  Steps().Finish();
  Steps() = Recovery();
}

}  // namespace recovery

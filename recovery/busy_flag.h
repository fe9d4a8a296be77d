// The busy flag of a node: while "<base>.bsy" exists, mailers and other
// copies of the program leave the node's packets and file lists alone. It is
// taken by creating "<base>.bvk" and renaming it to "<base>.bsy" with a
// rename that refuses an existing target; the one rename that succeeds holds
// the node. Both names are lower case, as the mailer makes its own.
#ifndef BRAVIK_RECOVERY_BUSY_FLAG_H_
#define BRAVIK_RECOVERY_BUSY_FLAG_H_

#include <string>

enum class TakeResult {
  Taken,   // the flag is ours (also when it was held already)
  Busy,    // another program or writer holds the node
  Failed,  // the temporary flag could not be created or renamed (not because
           // the node is busy)
};

// What the flag is taken for. binkd makes "<base>.csy" while it calls the
// node and keeps it through the session: packets may be appended to then,
// as binkd allows, but nothing may be taken away from under it.
enum class FlagUse {
  Append,    // routing: the node's packets and file lists grow
  TakeAway,  // unpacking: packets and file lists are removed
};

// One held flag. Released on destruction.
class BusyFlag {
 public:
  BusyFlag() = default;
  ~BusyFlag() { Release(); }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // Takes the flag of the node base (a path without extension; missing
  // directories are created). For TakeAway a call flag (".csy", either
  // case) makes the node Busy as well.
  TakeResult Take(const std::string& base, FlagUse use = FlagUse::Append);
  // Takes it to settle the undecided route of a dead copy of this program:
  // the flag holds that copy's token, so that the next run takes it over
  // for the step if this one dies meanwhile, and it is kept through a
  // signal (KeepBusyFlag) from the moment it is ours. A call flag makes the
  // node Busy for TakeAway.
  TakeResult TakeFor(const std::string& base, const std::string& token, FlagUse use = FlagUse::TakeAway);
  // Takes over the flag of the node that a dead copy of this program left
  // holding it (its step log names the node): only while the flag still
  // holds that copy's token (ProcessToken, written into every flag we
  // make), never another program's flag. `keep`: kept through a signal from
  // the moment it is ours, as TakeFor.
  bool TakeOver(const std::string& base, const std::string& token, bool keep);
  // Makes the held flag name another run with one rename while the stopping
  // signals are held: the dead copy whose undecided route is settled under
  // this run's flag (kept through a signal then, as TakeFor keeps it), or
  // this run again (`keep` false) once the step is decided. A stop finds
  // either the flag as it was or the new one with its keep. False (logged)
  // when the new flag could not be written: the flag stays as it was.
  bool HoldFor(const std::string& token, bool keep);
  // Deletes the held flag and forgets it; nothing when none is held.
  void Release();
  // Forgets the held flag without deleting it: it stays for the next run,
  // which takes it over by its token (a dead copy's step is left under it).
  void Leave();

  bool held() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The token the held flag holds.
  const std::string& token() const { return token_; }

 private:
  TakeResult TakeWith(const std::string& base, const std::string& token, bool keep, FlagUse use);
  static void Drop(const std::string& path);
  std::string path_;  // the held ".bsy" file
  std::string token_;
};

// The node base with the file part in lower case and the extension added.
std::string FlagName(const std::string& base, const char* ext);
// A flag name with its file part in upper case.
std::string UpperFlagName(const std::string& flag);

#endif  // BRAVIK_RECOVERY_BUSY_FLAG_H_

/*
 * Turns the `BadMessages:` configuration line into one process-wide policy and applies it to a
 * message the scan hands over as unreadable. BadMessagesHandler fills the policy while the
 * configuration is read, and for MOVE also sets up the target base, so a wrong name is reported
 * then and not in the middle of a scan. HandleBadMessage later acts on the current message of the
 * scanned base. ResetBadMessages must come between two configurations, since a second line is
 * refused until then.
 */
#include "scan/bad_messages.h"

#include <cstdlib>

#include "core/ascii.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/settings.h"
#include "outbound/move_record.h"

namespace {

// Stores the base in the policy only after every check has passed. On a failure p.base stays empty
// although the mode is already Move, and HandleBadMessage then leaves the message alone and
// returns 0.
int ReadMoveBase(BadMessagePolicy& p) {
  ConfigReader& r = Reader();
  std::string name = r.GetParameter();
  if (name.empty()) {
    r.ConfigError("Missed Message base name.");
    return -1;
  }
  if (name[0] == '$') {
    r.ConfigError("You can't use Squish base as base for bad mail.");
    return -1;
  }
  std::unique_ptr<MsgBase> base = MakeBase(name);
  if (!base) return -1;
  if (!base->CanWrite()) return -1;  // the base has reported
  if (!base->Set(name, kBaseTarget)) {
    // Set has already failed; this only chooses the error text. With '@' the header file decides:
    // "@/mail/bad" looks for "/mail/bad.jhr".
    const bool exists = name[0] == '@' ? platform::FileExists(name.substr(1) + ".jhr") : platform::Stat(name).exists;
    if (!exists && !Cfg().createMissingBase) {
      r.ConfigError("Message base does not exist. CreateMissingBase must come before BadMessages: to create it.");
      return -1;
    }
    r.ConfigError("Invalid message base name.");
    return -1;
  }
  base->Rewind();  // learn the numbers present before the first message is added
  p.base = std::move(base);
  return 0;
}

// Stores the stored bytes of the bad message in the bad-mail base and
// removes it from the scanned one; a message that could not be stored stays
// where it is.
int MoveBadMessage(MsgBase& scanned, MsgBase& bad) {
  std::unique_ptr<RawMsg> raw = scanned.ReadRawMsg();
  if (!raw) {
    Log().Level(100) << "Skip bad message " << scanned.MsgName() << '\n';
    return 0;
  }
  const std::string name = scanned.MsgName();
  Log().Level(100) << "Move bad message " << name << " to " << bad.BaseName() << '\n';
  // A step of the run's log, as a Move is (outbound/move_record.h).
  const uint64_t step = BeginMove(scanned, bad, nullptr, raw.get());
  // A refused step short-circuits the test, so nothing is written to the bad-mail base.
  if (MoveRefused(step) || !bad.WriteRawMsg(*raw)) {
    EndMove(scanned, step, true);
    Log().Level(100) << "Unable to move bad message " << name << " to " << bad.BaseName() << ", it stays where it is."
                     << '\n';
    MarkFailure("bad message " + name + " could not be moved to " + bad.BaseName());
    return 0;
  }
  // The copy is written before the original is deleted: a stop in between leaves the message in
  // both bases, not in neither.
  MoveWritten(step);
  raw.reset();
  const bool deleted = scanned.DeleteMsg() != 0;
  EndMove(scanned, step, deleted);
  return 1;
}

}  // namespace

void ResetBadMessages() {
  BadMessagePolicy& p = BadMessages();
  p.base.reset();
  p.mode = BadMode::Exit;
  p.defined = false;
}

BadMessagePolicy& BadMessages() {
  static BadMessagePolicy* policy = new BadMessagePolicy;  // lives until the process ends
  return *policy;
}

int BadMessagesHandler() {
  ConfigReader& r = Reader();
  BadMessagePolicy& p = BadMessages();
  if (p.defined) {
    r.ConfigError("BadMessages: already defined.");
    return -1;
  }
  // Set before the mode is read, so a line that fails also counts as the definition.
  p.defined = true;
  std::string mode = r.GetToken();
  if (mode.empty()) {
    r.ConfigError("Missed <Mode> part.");
    return -1;
  }
  if (EqualNoCase(mode, "DELETE")) {
    p.mode = BadMode::Delete;
  } else if (EqualNoCase(mode, "SKIP")) {
    p.mode = BadMode::Skip;
  } else if (EqualNoCase(mode, "EXIT")) {
    p.mode = BadMode::Exit;
  } else if (EqualNoCase(mode, "MOVE")) {
    p.mode = BadMode::Move;
    return ReadMoveBase(p);
  } else {
    r.ConfigError("Unknown <Mode>.");
    return -1;
  }
  return 0;
}

int HandleBadMessage(MsgBase& scanned) {
  BadMessagePolicy& p = BadMessages();
  switch (p.mode) {
    case BadMode::Skip: Log().Level(100) << "Skip bad message " << scanned.MsgName() << '\n'; return 1;
    case BadMode::Exit:
      Log().Level(100) << "Message " << scanned.MsgName() << " is bad. Exit." << '\n';
      // Both calls must precede std::exit, which does not return; a POSIX parent sees the status
      // -1 as 255.
      MarkFailure("message " + scanned.MsgName() + " is bad (BadMessages: EXIT)");
      ReportStatus(-1);
      std::exit(-1);  // the exit handler writes the "stopped." line
    case BadMode::Delete:
      Log().Level(100) << "Delete bad message " << scanned.MsgName() << '\n';
      scanned.DeleteMsg();
      return 1;
    case BadMode::Move:
      if (!p.base) return 0;
      return MoveBadMessage(scanned, *p.base);
  }
  return 0;
}

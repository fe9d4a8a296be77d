// The step log of one running copy of the program. Every step that takes a
// message from one place into another (a route into a packet, a move
// between bases, a move out of a packet base, an unpack batch, a bad-mail
// move, the give-back of a packet) appends its intent before it touches
// anything, then an outcome after each sub-step (what it wrote and where,
// the source released), and a last "done". The file is only ever appended
// to; the copy holds an flock on it while it lives, so that a log whose
// lock can be taken belongs to a copy that is dead, and only such a log is
// settled by another run (recovery/recovery.h).
//
// File: "BVLOG1\n", then entries. An entry: the length of what follows up
// to its checksum (u32), the mark (u8: 1 intent, 2 outcome, 3 done), the
// step's id (u64), the fields (each: key length u16, key, value length u32,
// value), and a checksum (u64) of the entry from its length on.
// Little-endian. A torn or damaged entry ends the log: it and everything
// behind it are dropped (a kill leaves at most the last write torn).
#ifndef BRAVIK_RECOVERY_STEP_LOG_H_
#define BRAVIK_RECOVERY_STEP_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "recovery/record_file.h"

namespace recovery {

inline constexpr std::string_view kLogExt = ".bvl";

enum class Mark : uint8_t { Intent = 1, Outcome = 2, Done = 3 };

struct LogEntry {
  Mark mark = Mark::Intent;
  uint64_t step = 0;
  Record fields;
};

std::string EncodeEntry(const LogEntry& e);
// The whole entries of a log file's bytes, up to the first torn or damaged
// one; false when the bytes are not a step log at all.
bool DecodeLog(std::string_view bytes, std::vector<LogEntry>& out);

class StepLog {
 public:
  StepLog() = default;
  StepLog(StepLog&&) noexcept = default;
  StepLog& operator=(StepLog&&) noexcept = default;

  // Creates this copy's log, of a name of its own, in dir and locks it.
  bool Create(const std::string& dir);
  // Takes over the log of a dead copy: a regular file of this user, never
  // through a link, whose lock can be taken; its entries into `entries`.
  // False with errno EWOULDBLOCK while its copy lives; other errno when it
  // is refused.
  bool Adopt(const std::string& path, std::vector<LogEntry>& entries, bool& damaged);

  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& path() const { return path_; }
  const platform::File& file() const { return file_; }

  // Appends the entry with one write (behind anything still pending).
  bool Append(const LogEntry& e);
  // Keeps the entry to go with the next Append (a done that nothing waits
  // for): one write less per step.
  void AppendLater(const LogEntry& e);
  // Writes what is pending.
  bool Flush();
  bool Sync();
  // Closes and deletes the file.
  void Remove();
  // Closes it, keeping the file (and dropping the lock).
  void Close();

 private:
  platform::File file_;
  std::string path_;
  uint64_t end_ = 0;
  std::string pending_;
};

// Reads a log without taking it (the read-only modes); false when it is
// not one of ours or cannot be read.
bool ReadLogAt(const std::string& path, std::vector<LogEntry>& entries, bool& live);

}  // namespace recovery

#endif  // BRAVIK_RECOVERY_STEP_LOG_H_

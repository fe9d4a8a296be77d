// The program's own records of a step that moves a message from one place
// into another (routing, unpacking, moves between bases). A record says
// what the step is about to do before it does it; the next run reads a
// record that was left behind and finishes or undoes the step, so that a
// run killed at any moment leaves each message in exactly one place.
//
// A record is a short text file with the extension .bvj: one field a line,
// the key, a blank and the value, behind a first line "bravik-record 1" and
// before a last line "end" and the checksum (64 bits, in hex) of every byte
// before it. A record is written in place with one write; a
// record whose checksum does not match (cut short by a kill) or whose first
// line is "cleared" announces nothing, because its step had not begun or
// was done.
#ifndef BRAVIK_RECOVERY_RECORD_FILE_H_
#define BRAVIK_RECOVERY_RECORD_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checksum.h"
#include "core/platform.h"

// The records' file extension.
inline constexpr std::string_view kRecordExt = ".bvj";

struct Record {
  std::vector<std::pair<std::string, std::string>> fields;

  void Add(std::string_view key, std::string_view value);
  void Add(std::string_view key, uint64_t value);
  // The first value of the key, or null.
  const std::string* Get(std::string_view key) const;
  // The first value of the key as a number; false when absent or not one.
  bool GetNumber(std::string_view key, uint64_t& out) const;
  std::vector<std::string> All(std::string_view key) const;
};

// Values keep every byte: control characters and '%' are written as %XX.
std::string EncodeRecord(const Record& r);
// False when the text announces nothing (cleared, cut short, damaged).
bool DecodeRecord(std::string_view text, Record& out);

// One record file, kept open while its step may be repeated (one per held
// node, one per claimed packet).
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(RecordFile&&) noexcept = default;
  RecordFile& operator=(RecordFile&&) noexcept = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens the record of path, creating it when it is missing.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& path() const { return path_; }
  // The pending record; false when the file announces nothing.
  bool Read(Record& out);
  // Replaces the record with one write.
  bool Write(const Record& r);
  // The step is done: the record announces nothing any more.
  bool Clear();
  // Closes and deletes the file.
  void Remove();
  void Close() { file_.Close(); }

 private:
  platform::File file_;
  std::string path_;
  bool pending_ = false;
};

// Reads the record at path without keeping it open; false when there is
// none or it announces nothing.
bool ReadRecordAt(const std::string& path, Record& out);

#endif  // BRAVIK_RECOVERY_RECORD_FILE_H_

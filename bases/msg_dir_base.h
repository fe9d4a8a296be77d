// A message base that is a directory of numbered *.MSG files (FTS-0001
// stored messages), one message per file: 1.msg, 2.msg, ... The object keeps
// a table of the numbers present, built by Rewind, and walks it upwards.
//
// Names on disk may have any case (1.MSG from DOS-era software, 1.msg from
// Linux tossers); files this object creates are named N.msg, the form that
// Linux tossers scan. Only names of decimal digits and ".MSG" are messages.
#ifndef BRAVIK_BASES_MSG_DIR_BASE_H_
#define BRAVIK_BASES_MSG_DIR_BASE_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bases/msg_base.h"
#include "core/platform.h"

namespace platform {
class File;
}

// The highest message number a directory may hold; a file with a larger
// number is left alone, so that a stray name cannot grow the number table to
// gigabytes.
inline constexpr uint32_t kMaxMsgNumber = 10000000;

class MsgDirBase : public MsgBase {
 public:
  MsgDirBase() = default;
  ~MsgDirBase() override { Reset(); }

  int Rewind() override;
  int Set(const std::string& name, int mode) override;
  int Next() override;
  int ReadMsg(cMSG& msg) override;
  int RewriteMsg(cMSG& msg) override;
  int DeleteMsg() override;
  int WriteNewMsg(cMSG& msg) override;
  // A batch: new messages are written whole into files without a name and
  // get their numbers, in order, at EndBatch (a run killed before has left
  // nothing of them). EndBatch 0: none of them is in the base.
  int BeginBatch() override;
  int EndBatch() override;
  std::vector<std::string> BatchIdentities() override;
  void DropBatch() override {
    batching_ = false;
    batch_.clear();
  }
  void Reset() override;
  std::unique_ptr<RawMsg> ReadRawMsg() override;
  int WriteRawMsg(const RawMsg& raw) override;
  const std::string& MsgName() override;
  uint64_t MsgMark() override { return cur_; }
  const std::string& BaseName() override { return dir_; }
  int Renumber() override;
  int CanWrite() override { return 1; }
  int CanScan() override { return 1; }
  int Open() override { return 1; }
  int Close() override {
    ReleaseHeld();
    return 1;
  }

  // Number of the current message (0: none) and the highest number known.
  uint32_t cur() const { return cur_; }
  uint32_t count() const { return count_; }

  // Writes a record as message n, replacing an existing file of that number
  // through a temporary file; 1 or 0. (Behind RewriteMsg.)
  int WriteOneMsg(uint32_t n, cMSG& msg);

 private:
  bool Bound() const { return !dir_.empty(); }
  bool Present(uint32_t n) const { return n >= 1 && n <= count_ && present_[n] != 0; }
  void MarkNumber(uint32_t n);
  // The path of message n: its name on disk when Rewind found it, else N.msg
  // resolved against the directory without regard to case.
  std::string PathOf(uint32_t n) const;
  // Takes the next free number above count_ for a complete file: `give`
  // names it path, refusing an existing file (another program may be
  // writing into the directory at the same time), and EEXIST moves on to
  // the next number. The number is marked; 0 (errno set) when none could be
  // taken. path is the last name tried.
  uint32_t ClaimNumber(const std::function<bool(const std::string&)>& give, std::string& path);
  // Stores the bytes of a whole message file under a new number, written in
  // one piece; nothing is left behind when it fails. 1 or 0.
  int WriteNew(std::string_view bytes);
  uint32_t LinkNew(platform::File& f, std::string& path);  // the unnamed file to the next free number
  int WriteNewNamed(std::string_view bytes);               // the same through a temporary name
  // A second file of number n found by the listing gets a free number.
  void RenumberSecond(uint32_t n, const std::string& name);
  // Brings takenMax_ up to date: the names added since the last time, or,
  // at the first new message, a watch and a listing of the directory.
  void LearnNewNames();
  void NoteTaken(std::string_view name);
  // Makes the lowest present number the current one: 1, or 0 when none.
  int FirstNumber();
  // `before`: the file's state after it was opened and held.
  bool FillFromFile(platform::File& f, const platform::FileState& before, const std::string& path, cMSG& msg);
  // Holds the file at path as the current message (after a rewrite).
  void HoldAgain(const std::string& path);
  // A message file that is shorter than it should be (shorter than a
  // header, or without the NUL that ends every stored text) is taken as
  // still being written when it changed less than a minute ago.
  bool StillBeingWritten(const std::string& path) const;
  // Logs a read that gave fewer bytes than the file should hold and sets
  // errno for the scan: EAGAIN (with the text `still`) for a file still
  // being written, else EBADMSG or the read's error. `got` is the read's
  // -1, or the bytes the file held. Always false.
  bool ShortRead(ssize_t got, const std::string& path, const char* what, const char* still) const;

  std::string dir_;  // ends with '/'; empty while unbound
  uint32_t cur_ = 0;
  uint32_t count_ = 0;
  // What other programs add while this object writes new messages.
  platform::DirWatch watch_;
  bool batching_ = false;
  platform::NewFileOwner batchOwner_;  // of the batch's new files
  std::vector<platform::File> batch_;  // the batch's files, not yet named
  bool watchTried_ = false;
  uint32_t takenMax_ = 0;                            // the highest number seen by the watch's listing or since
  std::vector<uint8_t> present_;                     // entries 0..count_
  std::unordered_map<uint32_t, std::string> names_;  // names on disk found by Rewind
  std::string nameBuf_;
  // The current message, open and held from ReadMsg until the walk moves
  // on, so that a second copy of the program working on the same directory
  // skips it as locked instead of routing it a second time.
  platform::File held_;
  bool heldRemoved_ = false;  // the held message has been deleted
  // The identity of the current message's file as it was read or last
  // written (platform::FileIdentity): the file a deletion may remove.
  platform::FileState readId_;
  // The directory as Rewind listed it, for opening and deleting its
  // messages by name; not open before the first Rewind.
  platform::File dirHandle_;
  // The name of path inside the directory, for dirHandle_; empty when path
  // is not a plain name there or the directory is not held.
  std::string_view NameInDir(const std::string& path) const;
  // Lets go of the held message; one that was deleted is closed on the
  // closing thread (platform::CloseRemovedLater).
  void ReleaseHeld();
  // The bytes of the message last read; kReadRoom at first, grown for a
  // larger file.
  static constexpr size_t kReadRoom = 64 * 1024;
  std::vector<char> readBuf_;
};

#endif  // BRAVIK_BASES_MSG_DIR_BASE_H_

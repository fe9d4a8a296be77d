// Masks: the lines that select messages for a mask group, in three kinds
// (header, body, kludge), and the reader of their configuration lines. The
// header-mask syntax read in action mode also describes the new header of
// the Rewrite and NewMsg actions.
#ifndef BRAVIK_RULES_MASK_H_
#define BRAVIK_RULES_MASK_H_

#include <cstdint>
#include <optional>
#include <string>

#include "address/ftn_addr.h"
#include "message/cmsg.h"

class LogStream;
class MessageSearch;
class ScanDir;
struct DoList;

enum class MaskKind : uint8_t { BodyKind = 0, HeaderKind = 1, KludgeKind = 2 };

// One flag test of a header mask (or, in action mode, one flag change): a
// 2-bit field. Plus: the message must have the attribute (action: set it);
// Minus: it must not (action: clear it).
enum class FlagOp : uint8_t { None = 0, Plus = 1, Minus = 2 };

// Where a flag letter's 2-bit field lives: word 0 is flags1, 1 is flags2.
// `msgFlag` is the message attribute the letter tests or changes; g, A and x
// test other things (age, attachment size, attachments existing).
struct FlagField {
  char letter;
  uint8_t word;
  uint8_t shift;
  bool hasMsgFlag;
  MsgFlag msgFlag;
};

// Every flag letter of a header mask with its field. The loop count's sign
// (flags1 bits 12-13) has no letter; see Mask::LoopSign.
extern const FlagField kFlagFields[];
extern const int kFlagFieldCount;
// The field of a letter (case matters), or null for none.
const FlagField* FindFlagField(char letter);
// Whether a letter may stand in action mode (it changes an attribute).
bool FlagAllowedInAction(char letter);

// Limits of body and kludge masks: all bits set means none ('*'); else the
// number is in bits 0-26 and bit 27 marks a leading '!'.
inline constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
inline constexpr uint32_t kLimitBelow = 0x08000000u;
inline constexpr uint32_t kLimitValue = 0x07FFFFFFu;

struct Mask {
  MaskKind kind = MaskKind::BodyKind;
  FTNAddr fromAddr;  // header: sender address mask
  FTNAddr toAddr;    // header: recipient address mask
  // Header: sender / recipient name patterns. Kludge: keyword / value
  // patterns, absent when given empty.
  std::optional<std::string> fromName;
  std::optional<std::string> toName;
  std::optional<std::string> subject;  // header: subject; body: text pattern
  int32_t loopCount = -1;              // header: 0-9, -1 when none
  uint32_t countLimit = 0;             // body: lines; kludge: matches
  uint32_t bytesLimit = 0;             // body: bytes
  ScanDir* scanDir = nullptr;          // the ScanDir of the line (not owned)
  uint32_t passOn = 0;                 // 1 for the '*' keywords
  uint32_t flags1 = 0;
  uint32_t flags2 = 0;
  // Slots of the patterns in the ScanDir's word search (rules/mask_search),
  // -1 for a pattern the wildcard matcher tests: body text, kludge keyword
  // and value.
  int bodySlot = -1;
  int keywordSlot = -1;
  int valueSlot = -1;
  // A kludge keyword pattern with wildcards: its place among the ScanDir's
  // distinct ones, whose results per line the masks share; -1 for none.
  int keywordPattern = -1;
  std::string source;  // "file:line" of the configuration line (--explain)

  FlagOp Flag(char letter) const;  // None for a letter without field
  void SetFlag(char letter, FlagOp op);
  FlagOp LoopSign() const;
  // Whether any letter's field is set (the loop sign aside).
  bool HasFlagTests() const;
  void SetLoopSign(FlagOp op);

  // 1 when the message matches the mask, else 0. (rules/mask_match.cc)
  int Compare(cMSG& msg) const;
  // The same with the plain searches answered by the message's search.
  int Compare(cMSG& msg, MessageSearch& search) const;

  // The mask in configuration form, without a line end:
  //   *Mask: "*" 2:450/* "Sysop" *:*/*.* "*" +p-k
  std::string Text() const;
  // Writes Text() to the current log line.
  void Print(LogStream& log) const;
};

// Reads the six header fields (sender name and address, recipient name and
// address, subject, flags) from the configuration line into a mask; in
// action mode (Rewrite, NewMsg) with the address rules and flag letters of
// a header change. Returns 1, or 0 after ConfigError.
int ReadHeaderMask(Mask& m, bool actionMode);
// Body mask fields: text pattern, lines limit, bytes limit. 1, or 0 after
// ConfigError.
int ReadBodyMask(Mask& m);
// Kludge mask fields: keyword pattern, value pattern, matches limit. 1, or
// 0 after ConfigError.
int ReadKludgeMask(Mask& m);

// The keyword handlers: 0, or -1 after ConfigError.
int MaskKeyword();              // Mask:
int PassOnMaskKeyword();        // *Mask:
int BodyMaskKeyword();          // BodyMask:
int PassOnBodyMaskKeyword();    // *BodyMask:
int KludgeMaskKeyword();        // KludgeMask:
int PassOnKludgeMaskKeyword();  // *KludgeMask:

// How mask and action lines group while the configuration is read
// (Include: files too). A mask line after NoGroup or AfterAction opens a new
// group of the current ScanDir; an Action: line needs a group.
enum class GroupState : uint8_t { NoGroup = 0, AfterAction = 1, AfterMask = 2 };

struct MaskGrouping {
  GroupState state = GroupState::NoGroup;
  DoList* currentGroup = nullptr;  // owned by its ScanDir
};
MaskGrouping& Grouping();
// Back to NoGroup: every ScanDir: line calls it, so the next mask line opens
// a group of the new ScanDir.
void ResetGrouping();

#endif  // BRAVIK_RULES_MASK_H_

// The message header the library hands to its callers for both kinds of
// base: the 238-byte header of a Squish frame (XMSG). JAM bases convert their
// own header and subfields to and from it.
#ifndef BRAVIK_MSGAPI_XMSG_H_
#define BRAVIK_MSGAPI_XMSG_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace msgapi {

inline constexpr size_t kXmsgSize = 238;
inline constexpr size_t kNameSize = 36;  // from, to
inline constexpr size_t kSubjectSize = 72;
inline constexpr size_t kFtscDateSize = 20;

// Attribute bits of the 32-bit attribute word. Bits 0..15 are the FTS-0001
// attribute word of stored messages and packets.
inline constexpr uint32_t kAttrPrivate = 0x00000001;
inline constexpr uint32_t kAttrCrash = 0x00000002;
inline constexpr uint32_t kAttrRead = 0x00000004;
inline constexpr uint32_t kAttrSent = 0x00000008;
inline constexpr uint32_t kAttrFile = 0x00000010;
inline constexpr uint32_t kAttrForward = 0x00000020;  // in transit
inline constexpr uint32_t kAttrOrphan = 0x00000040;
inline constexpr uint32_t kAttrKill = 0x00000080;
inline constexpr uint32_t kAttrLocal = 0x00000100;
inline constexpr uint32_t kAttrHold = 0x00000200;
inline constexpr uint32_t kAttrDirect = 0x00000400;  // the reserved FTS bit, used as "direct"
inline constexpr uint32_t kAttrFileRequest = 0x00000800;
inline constexpr uint32_t kAttrReturnReceiptReq = 0x00001000;
inline constexpr uint32_t kAttrIsReturnReceipt = 0x00002000;
inline constexpr uint32_t kAttrAuditReq = 0x00004000;
inline constexpr uint32_t kAttrUpdateReq = 0x00008000;
inline constexpr uint32_t kAttrScanned = 0x00010000;    // bit 16: exported to the network
inline constexpr uint32_t kAttrUmsgid = 0x00020000;     // the umsgid field is valid
inline constexpr uint32_t kAttrImmediate = 0x00040000;  // carries JAM's "immediate"
inline constexpr uint32_t kAttrLocked = 0x40000000;     // bit 30
inline constexpr uint32_t kAttrReadTimer = 0x80000000;

struct NetAddr {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  bool operator==(const NetAddr&) const = default;
};

// A DOS date/time stamp: date word (day bits 0-4, month bits 5-8, year-1980
// bits 9-15), then time word (seconds/2 bits 0-4, minutes 5-10, hours 11-15).
// Written as local time by every Squish and JAM program.
struct DosStamp {
  uint16_t date = 0;
  uint16_t time = 0;
  bool operator==(const DosStamp&) const = default;
};

struct CivilTime {
  int year = 1980;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

DosStamp ToDosStamp(const CivilTime& t);
CivilTime FromDosStamp(DosStamp s);

// Seconds since 1970 of a broken-down time read as UTC (what JAM stores:
// local wall-clock time encoded as if it were UTC), and back.
uint32_t SecondsFromCivil(const CivilTime& t);
CivilTime CivilFromSeconds(uint32_t seconds);

// JAM time stamps from and to DOS stamps; an all-zero stamp is 0 both ways.
uint32_t JamTimeFromDos(DosStamp s);
DosStamp DosFromJamTime(uint32_t seconds);

// "DD Mon YY  HH:MM:SS", the FTS-0001 date text of a stamp or of a time.
std::string FtscDateOf(DosStamp s);
std::string FtscDateOf(const CivilTime& t);

struct Xmsg {
  uint32_t attr = 0;
  std::array<char, kNameSize> from{};
  std::array<char, kNameSize> to{};
  std::array<char, kSubjectSize> subj{};
  NetAddr orig;
  NetAddr dest;
  DosStamp dateWritten;
  DosStamp dateArrived;
  int16_t utcOfs = 0;  // minutes from UTC, 0 when unknown
  uint32_t replyTo = 0;
  std::array<uint32_t, 9> replies{};
  uint32_t umsgid = 0;
  std::array<char, kFtscDateSize> ftscDate{};
};

// 1 when the header's date text names the second after its even DOS stamp
// (the stamp keeps seconds in steps of two, the text keeps them exactly).
int OddSecondOf(const Xmsg& x);
// The written date in JAM seconds, to the second the date text gives.
uint32_t WrittenSeconds(const Xmsg& x);

// Text of a NUL-padded field (stops at the field's end when it has no NUL).
template <size_t N>
std::string_view FieldOf(const std::array<char, N>& field) {
  std::string_view all(field.data(), N);
  size_t end = all.find('\0');
  return end == std::string_view::npos ? all : all.substr(0, end);
}

// Stores text NUL-padded, cut to the field's N bytes: a text that fills the
// field has no NUL, as the other Squish and JAM writers store it (readers stop
// at the field's end).
template <size_t N>
void SetField(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  text = text.substr(0, N);
  for (size_t i = 0; i < text.size(); ++i) field[i] = text[i];
}

// Byte layout (offsets): attr 0, from 4, to 40, subj 76, orig 148 (zone, net,
// node, point as u16), dest 156, date_written 164 (date word, time word),
// date_arrived 168, utc_ofs 172 (s16), replyto 174, replies[9] 178,
// umsgid 214, FTS date text 218, end 238.
std::string EncodeXmsg(const Xmsg& m);
// False when fewer than 238 bytes are given.
bool DecodeXmsg(std::string_view bytes, Xmsg* out);

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_XMSG_H_

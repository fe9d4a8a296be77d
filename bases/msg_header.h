// The fixed header of a stored *.MSG message (FTS-0001): 190 bytes in front
// of the message text. Numbers are little-endian 16-bit words; the text
// fields are NUL-padded and carry no terminating NUL when they are full.
//
//   offset size field              offset size field
//        0   36 from-user name        170    2 cost
//       36   36 to-user name          172    2 originating net
//       72   72 subject               174    2 destination net
//      144   20 date and time text    176    8 two date stamps (kept as read)
//      164    2 times read            184    2 reply to
//      166    2 destination node      186    2 attribute word
//      168    2 originating node      188    2 next reply
//
// The zone and point of either end are not in the header: FTS-0001 puts
// them into the stamp bytes, but most editors store Opus-style date stamps
// there, so they are taken from the INTL, FMPT and TOPT kludges instead.
#ifndef BRAVIK_BASES_MSG_HEADER_H_
#define BRAVIK_BASES_MSG_HEADER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kMsgHeaderSize = 190;
inline constexpr size_t kMsgFromNameSize = 36;
inline constexpr size_t kMsgToNameSize = 36;
inline constexpr size_t kMsgSubjectSize = 72;
inline constexpr size_t kMsgDateSize = 20;
inline constexpr size_t kMsgStampsSize = 8;

using MsgHeaderBytes = std::array<uint8_t, kMsgHeaderSize>;

struct MsgHeader {
  // Text fields hold at most their field size; decoding stops at the first
  // NUL, encoding cuts longer texts and pads with NUL.
  std::string fromName;
  std::string toName;
  std::string subject;
  std::string date;  // 19 characters "DD Mon YY  HH:MM:SS" in well-formed files
  uint16_t timesRead = 0;
  uint16_t destNode = 0;
  uint16_t origNode = 0;
  uint16_t cost = 0;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  std::array<uint8_t, kMsgStampsSize> stamps{};
  uint16_t replyTo = 0;
  uint16_t attr = 0;
  uint16_t nextReply = 0;
};

// Decodes the first kMsgHeaderSize bytes of `bytes`.
MsgHeader DecodeMsgHeader(const uint8_t* bytes);
// Encodes a header; every byte of the result is defined.
MsgHeaderBytes EncodeMsgHeader(const MsgHeader& h);

#endif  // BRAVIK_BASES_MSG_HEADER_H_

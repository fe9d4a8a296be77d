// Squish base files, byte by byte: the 256-byte base header at the start of
// <base>.sqd, the 28-byte frame headers that chain messages and free space,
// and the 12-byte records of <base>.sqi. Pure decoders and encoders; the
// file work is in squish_area.cc.
#ifndef BRAVIK_MSGAPI_SQUISH_FORMAT_H_
#define BRAVIK_MSGAPI_SQUISH_FORMAT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace msgapi {

inline constexpr uint32_t kSqBaseSize = 256;
inline constexpr uint32_t kSqFrameHeaderSize = 28;
inline constexpr uint32_t kSqIndexRecordSize = 12;
inline constexpr uint32_t kSqFrameId = 0xAFAE4453;  // bytes 53 44 AE AF
inline constexpr uint32_t kSqMaxMessages = 1000000;
inline constexpr uint32_t kSqNoHash = 0xFFFFFFFF;
inline constexpr uint32_t kSqHashReadBit = 0x80000000;

// Frame types (frame header offset 24).
inline constexpr uint16_t kSqFrameNormal = 0;
inline constexpr uint16_t kSqFrameFree = 1;
inline constexpr uint16_t kSqFrameUpdate = 3;  // being rewritten by another program

struct SqBaseHeader {
  uint16_t len = kSqBaseSize;             // 0
  uint16_t rsvd1 = 0;                     // 2
  uint32_t numMsg = 0;                    // 4
  uint32_t highMsg = 0;                   // 8, always equal to numMsg
  uint32_t skipMsg = 0;                   // 12
  uint32_t highWater = 0;                 // 16
  uint32_t uid = 1;                       // 20, next UMSGID
  std::array<char, 80> base{};            // 24, base name (zero after the first write)
  uint32_t beginFrame = 0;                // 104
  uint32_t lastFrame = 0;                 // 108
  uint32_t freeFrame = 0;                 // 112
  uint32_t lastFreeFrame = 0;             // 116
  uint32_t endFrame = kSqBaseSize;        // 120, where the next new frame goes
  uint32_t maxMsg = 0;                    // 124, 0 = no limit
  uint16_t keepDays = 0;                  // 128
  uint16_t szSqhdr = kSqFrameHeaderSize;  // 130
  std::array<char, 124> rsvd2{};          // 132
};

// False when fewer than 256 bytes are given.
bool DecodeSqBaseHeader(std::string_view bytes, SqBaseHeader* out);
std::string EncodeSqBaseHeader(const SqBaseHeader& h);
// The header of a new base; the name is stored NUL-padded (cut to 79 bytes).
SqBaseHeader NewSqBaseHeader(std::string_view name);
// The checks every Squish reader makes before it trusts a header: counts
// equal and not above the next UMSGID, a sane header length, frame offsets
// not beyond the end frame, both ends of each chain set or neither.
bool SqBaseHeaderValid(const SqBaseHeader& h);

struct SqFrameHeader {
  uint32_t id = kSqFrameId;             // 0
  uint32_t nextFrame = 0;               // 4
  uint32_t prevFrame = 0;               // 8
  uint32_t frameLength = 0;             // 12, space after this header
  uint32_t msgLength = 0;               // 16, space in use: 238 + clen + text
  uint32_t clen = 0;                    // 20, control information bytes
  uint16_t frameType = kSqFrameNormal;  // 24
  uint16_t rsvd = 0;                    // 26
};

bool DecodeSqFrameHeader(std::string_view bytes, SqFrameHeader* out);
std::string EncodeSqFrameHeader(const SqFrameHeader& f);

// Checks a frame header read at offset ofs against the base header and the
// .sqd size before anything of the frame is used. Returns an error code:
// 0 for a sound message frame; 11 for a frame on the free chain, 9 for a frame
// another program is rewriting, 2 for every other damage (bad signature,
// links beyond the end frame, lengths that do not fit the frame or the file).
int CheckMessageFrame(const SqFrameHeader& f, uint32_t ofs, const SqBaseHeader& h, uint64_t fileSize);
// Checks a frame that is about to be relinked or reused: signature, offset
// and extent inside the file, links not beyond the end frame.
bool FrameSound(const SqFrameHeader& f, uint32_t ofs, const SqBaseHeader& h, uint64_t fileSize);

struct SqIndexRecord {
  uint32_t ofs = 0;  // frame offset, 0 while the message is not written
  uint32_t umsgid = 0;
  uint32_t hash = kSqNoHash;  // SquishHash of To:, bit 31 = read
};

// REQUIRES: bytes.size() >= 12.
SqIndexRecord DecodeSqIndexRecord(std::string_view bytes);
std::string EncodeSqIndexRecord(const SqIndexRecord& r);
// What a kill leaves in the last position of the index.
inline SqIndexRecord BlankSqIndexRecord() { return SqIndexRecord{0, 0xFFFFFFFF, 0xFFFFFFFF}; }

// The hash of the To: name kept in the index: bytes up to the first NUL,
// A-Z lower-cased, other bytes taken unsigned.
uint32_t SquishHash(std::string_view name);

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_SQUISH_FORMAT_H_

/*
 * Pins down the on-disk layout and the damage checks of the Squish format, using headers built in
 * memory. The layout tests compare encoded bytes at fixed offsets as well as round trips, since an
 * encoder and decoder that shared a wrong offset would still agree with each other. The damage
 * tests start every case from a sound header and spoil it through a small function, so a failure
 * names the check that let it through.
 */
#include "msgapi/squish_format.h"

#include <gtest/gtest.h>

#include "msgapi/char_fields.h"

namespace msgapi {
namespace {

TEST(SquishHashTest, KnownValues) {
  struct Case {
    const char* name;
    uint32_t hash;
  } cases[] = {
      {"", 0x00000000},         {"All", 0x0000682C},       {"Sysop", 0x007B0A60},
      {"SYSOP", 0x007B0A60},    {"sysop", 0x007B0A60},     {"Areafix", 0x688B7D68},
      {"John Doe", 0x15F07055}, {"123456789", 0x5678BEF9}, {"ABCDEFGHIJKLMNOP", 0x0BD01060},
  };
  for (const Case& c : cases) EXPECT_EQ(SquishHash(c.name), c.hash) << c.name;
  // Bytes from 0x80 on enter unsigned and are not lower-cased.
  EXPECT_EQ(SquishHash("\xC4"), 0xC4u);
  // The explicit length 5 keeps the NUL and "cd" in the string; a plain literal would end at "ab"
  // and prove nothing.
  EXPECT_EQ(SquishHash(std::string("ab\0cd", 5)), SquishHash("ab"));
}

TEST(SquishBaseHeaderTest, NewBaseBytes) {
  std::string b = EncodeSqBaseHeader(NewSqBaseHeader("/var/spool/ftn/netmail"));
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(GetLe16(b, 0), 256);
  EXPECT_EQ(GetLe32(b, 4), 0u);
  EXPECT_EQ(GetLe32(b, 20), 1u);  // next UMSGID
  EXPECT_EQ(FieldText(std::string_view(b).substr(24, 80)), "/var/spool/ftn/netmail");
  EXPECT_EQ(GetLe32(b, 120), 256u);  // end frame
  EXPECT_EQ(GetLe16(b, 130), 28);
  SqBaseHeader h;
  ASSERT_TRUE(DecodeSqBaseHeader(b, &h));
  EXPECT_TRUE(SqBaseHeaderValid(h));
  // Byte equality also covers the reserved fields, which SqBaseHeaderValid does not look at.
  EXPECT_EQ(EncodeSqBaseHeader(h), b);
  EXPECT_FALSE(DecodeSqBaseHeader(b.substr(0, 255), &h));
}

TEST(SquishBaseHeaderTest, DamagedHeadersAreRefused) {
  struct Case {
    const char* what;
    void (*damage)(SqBaseHeader&);
  } cases[] = {
      {"counts differ", [](SqBaseHeader& h) { h.highMsg = 3; }},
      {"more messages than UMSGIDs",
       [](SqBaseHeader& h) {
         // Both counts move together, so the equality check passes and the uid check has to
         // refuse.
         h.numMsg = h.highMsg = 5;
         h.uid = 3;
       }},
      {"too many messages",
       [](SqBaseHeader& h) {
         // One above kSqMaxMessages, with a uid high enough that only the limit can fail.
         h.numMsg = h.highMsg = 1000001;
         h.uid = 2000000;
       }},
      {"short header length", [](SqBaseHeader& h) { h.len = 200; }},
      {"huge header length", [](SqBaseHeader& h) { h.len = 1024; }},
      {"first frame beyond end", [](SqBaseHeader& h) { h.beginFrame = h.lastFrame = 300; }},
      {"free frame beyond end", [](SqBaseHeader& h) { h.freeFrame = h.lastFreeFrame = 900; }},
      {"frame inside the header",
       [](SqBaseHeader& h) {
         // The end frame is moved out so that 100 is not beyond it; what remains wrong is an
         // offset below 256.
         h.endFrame = 500;
         h.beginFrame = h.lastFrame = 100;
       }},
      {"half a chain",
       [](SqBaseHeader& h) {
         // 256 is a valid offset here, so the missing lastFrame is the only damage.
         h.endFrame = 500;
         h.beginFrame = 256;
       }},
      {"no end frame", [](SqBaseHeader& h) { h.endFrame = 0; }},
  };
  for (const Case& c : cases) {
    SqBaseHeader h = NewSqBaseHeader("x");
    c.damage(h);
    EXPECT_FALSE(SqBaseHeaderValid(h)) << c.what;
  }
}

TEST(SquishFrameTest, MessageFrameChecks) {
  SqBaseHeader h = NewSqBaseHeader("x");
  // One frame directly after the base header: 256 + 28 + 300 = 584, which is also the file size.
  h.endFrame = 256 + 28 + 300;
  SqFrameHeader good;
  good.frameLength = 300;
  // 268 of the 300 bytes are in use: 238 of message header, 10 of control information and 20 of
  // text. Hence a clen of 40 fails below, as 238 + 40 = 278 is more than 268.
  good.msgLength = 238 + 10 + 20;
  good.clen = 10;
  const uint64_t fileSize = 256 + 28 + 300;
  EXPECT_EQ(CheckMessageFrame(good, 256, h, fileSize), 0);
  EXPECT_TRUE(FrameSound(good, 256, h, fileSize));

  struct Case {
    const char* what;
    void (*damage)(SqFrameHeader&);
    int code;
  } cases[] = {
      {"signature", [](SqFrameHeader& f) { f.id = 0x12345678; }, 2},
      {"next beyond end", [](SqFrameHeader& f) { f.nextFrame = 5000; }, 2},
      {"free frame", [](SqFrameHeader& f) { f.frameType = kSqFrameFree; }, 11},
      {"being updated", [](SqFrameHeader& f) { f.frameType = kSqFrameUpdate; }, 9},
      {"unknown type", [](SqFrameHeader& f) { f.frameType = 2; }, 2},
      {"message longer than frame", [](SqFrameHeader& f) { f.msgLength = 301; }, 2},
      {"control longer than message", [](SqFrameHeader& f) { f.clen = 40; }, 2},
      {"huge control length", [](SqFrameHeader& f) { f.clen = 0xFFFFFFF0; }, 2},
  };
  for (const Case& c : cases) {
    SqFrameHeader f = good;
    c.damage(f);
    EXPECT_EQ(CheckMessageFrame(f, 256, h, fileSize), c.code) << c.what;
  }
  // A frame that reaches past the end of the file.
  EXPECT_EQ(CheckMessageFrame(good, 256, h, 256 + 28 + 100), 2);
  // The file is cut to 384 bytes, while the message runs to 552 and its frame to 584, so both
  // checks refuse.
  EXPECT_FALSE(FrameSound(good, 256, h, 256 + 28 + 100));
  EXPECT_EQ(CheckMessageFrame(good, 100, h, fileSize), 2);
  SqFrameHeader self = good;
  // The link is within endFrame, so it is the self-link check that refuses it.
  self.nextFrame = 256;
  EXPECT_FALSE(FrameSound(self, 256, h, fileSize));
}

TEST(SquishFrameTest, RecordsRoundTrip) {
  // Values follow the declaration order of the struct; the neighbouring lengths and links differ
  // so that swapped fields would show.
  SqFrameHeader f{kSqFrameId, 1, 2, 3, 4, 5, 1, 0};
  std::string b = EncodeSqFrameHeader(f);
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(b.substr(0, 4), "\x53\x44\xAE\xAF");
  SqFrameHeader back;
  ASSERT_TRUE(DecodeSqFrameHeader(b, &back));
  EXPECT_EQ(EncodeSqFrameHeader(back), b);
  EXPECT_FALSE(DecodeSqFrameHeader(b.substr(0, 27), &back));

  // The hash is that of "Sysop", 0x007B0A60, with bit 31 set for a read message.
  std::string r = EncodeSqIndexRecord(SqIndexRecord{256, 1, 0x807B0A60});
  // The length 12 is needed because the record contains NUL bytes.
  EXPECT_EQ(r, std::string("\x00\x01\x00\x00\x01\x00\x00\x00\x60\x0A\x7B\x80", 12));
  EXPECT_EQ(DecodeSqIndexRecord(r).hash, 0x807B0A60u);
}

}  // namespace
}  // namespace msgapi

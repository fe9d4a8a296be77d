#include "recovery/record_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/helpers/test_util.h"

namespace {

TEST(RecordFileTest, FieldsReadBackWithEveryByte) {
  Record r;
  r.Add("kind", "route");
  r.Add("packet", "out dir/00de000c.out");
  r.Add("lo-line", std::string("^/in/a%b\nc\r\x01", 12));
  r.Add("offset", uint64_t{18446744073709551615ull});
  std::string text = EncodeRecord(r);
  EXPECT_EQ(std::string::npos, text.find("a%b\n"));  // one field a line
  Record back;
  ASSERT_TRUE(DecodeRecord(text, back));
  EXPECT_EQ(r.fields, back.fields);
  uint64_t n = 0;
  EXPECT_TRUE(back.GetNumber("offset", n));
  EXPECT_EQ(18446744073709551615ull, n);
  EXPECT_FALSE(back.GetNumber("packet", n));
}

// What a kill or a later write can leave: only a whole record announces
// anything; the bytes of an older, longer record behind it do not count.
TEST(RecordFileTest, OnlyAWholeRecordAnnouncesAnything) {
  Record r;
  r.Add("kind", "route");
  r.Add("packet", "out/00de000c.out");
  const std::string text = EncodeRecord(r);
  Record longer = r;
  longer.Add("lo-line", std::string(200, 'x'));
  const std::string old = EncodeRecord(longer);
  Record next;
  next.Add("kind", "route");
  next.Add("packet", "out/00de000d.out");
  const size_t cut = text.find("end ");
  const std::string torn = EncodeRecord(next).substr(0, cut) + text.substr(cut);
  struct Case {
    std::string bytes;
    bool announces;
  } cases[] = {
      {text, true},
      {text + old.substr(text.size()), true},  // written over a longer record
      {text.substr(0, text.size() - 1), false},
      {torn, false},  // a new record cut short over an old one
      {"cleared\n" + text.substr(8), false},
      {"", false},
  };
  for (const Case& c : cases) {
    Record out;
    EXPECT_EQ(c.announces, DecodeRecord(c.bytes, out)) << c.bytes;
  }
  std::string flipped = text;
  flipped[20] ^= 1;
  Record out;
  EXPECT_FALSE(DecodeRecord(flipped, out));
}

TEST(RecordFileTest, WriteClearAndRemove) {
  testutil::TempDir tmp;
  const std::string path = tmp.Path("n.bvj");
  RecordFile f;
  ASSERT_TRUE(f.Open(path));
  Record r, got;
  EXPECT_FALSE(f.Read(got));  // a new file announces nothing
  r.Add("kind", "route");
  ASSERT_TRUE(f.Write(r));
  EXPECT_TRUE(ReadRecordAt(path, got));
  EXPECT_EQ(r.fields, got.fields);
  ASSERT_TRUE(f.Clear());
  EXPECT_FALSE(ReadRecordAt(path, got));
  f.Remove();
  EXPECT_FALSE(testutil::Exists(path));
}

}  // namespace

// Bases built by the library, decoded by an independent reader
// (testdata/decode_base.py, written from the format descriptions alone):
// after a long mixed run of appends, kills and rewrites of every size, both
// chains of a Squish base, its index and header, and the index, headers,
// subfields and counters of a JAM base must hold together and hold exactly
// the messages the run left.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/platform.h"
#include "msgapi/msgapi.h"
#include "tests/helpers/test_util.h"

namespace msgapi {
namespace {

struct Kept {
  uint32_t id = 0;  // Squish: UMSGID; JAM: the number
  std::string to, subj, text;
};

// A small generator, so that the run is the same every time.
struct Lcg {
  uint32_t state = 12345;
  uint32_t Next(uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  }
};

std::string Decoder() { return std::string(BRAVIK_SOURCE_DIR) + "/msgapi/testdata/decode_base.py"; }

bool HavePython() { return platform::FileExists("/usr/bin/python3"); }

Xmsg HeaderFor(const Kept& k) {
  Xmsg x;
  SetField(x.from, "John Doe");
  SetField(x.to, k.to);
  SetField(x.subj, k.subj);
  x.orig = NetAddr{2, 5020, 1, 0};
  x.dest = NetAddr{2, 5020, 2, 0};
  x.dateWritten = ToDosStamp(CivilTime{2024, 3, 15, 14, 30, 42});
  return x;
}

// What the decoder prints of each message: number, id, recipient, subject,
// text length and first character (both formats store the text "x...x\r"
// as it is, Squish with its NUL, which the decoder cuts).
std::string Expected(AreaType type, const std::vector<Kept>& kept) {
  std::string out;
  uint32_t n = 0;
  for (const Kept& k : kept) {
    out += std::to_string(type == AreaType::Squish ? ++n : k.id) + " " + std::to_string(k.id) + " " + k.to + "|" +
           k.subj + "|" + std::to_string(k.text.size()) + ":" + k.text.substr(0, 1) + "\n";
  }
  return out + "OK\n";
}

class BaseBytesTest : public ::testing::TestWithParam<AreaType> {
 protected:
  std::string Decode() {
    testutil::RunResult r = testutil::RunCommand(
        {"/usr/bin/python3", Decoder(), GetParam() == AreaType::Squish ? "squish" : "jam", dir_.Path("net")},
        dir_.Path(""));
    return r.out + r.err;
  }
  testutil::TempDir dir_;
};

TEST_P(BaseBytesTest, MixedRunLeavesSoundFiles) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  const AreaType type = GetParam();
  auto area = Area::Open(dir_.Path("net"), AreaMode::CreateIfMissing, type);
  ASSERT_TRUE(area);
  std::vector<Kept> kept;  // in number order
  uint32_t nextUmsgid = 1;
  Lcg rng;
  static const char* const kNames[] = {"Sysop", "All", "John Doe", "AREAFIX", "Ann"};
  for (int step = 0; step < 240; ++step) {
    uint32_t op = rng.Next(10);
    Kept k;
    k.to = kNames[rng.Next(5)];
    k.subj = "s" + std::to_string(step);
    k.text = std::string(rng.Next(400), static_cast<char>('a' + step % 26)) + "\r";
    std::string ctrl = std::string("\x01MSGID: 2:5020/1 ") + std::to_string(1000 + step) + '\0';
    if (op < 5 || kept.empty()) {
      auto m = area->OpenMsg(MsgMode::Create, 0);
      ASSERT_TRUE(m && m->Write(HeaderFor(k), k.text + '\0', ctrl)) << "step " << step << " " << LastError();
      // Squish: UMSGIDs count up from 1 and are never used again.
      k.id = type == AreaType::Squish ? nextUmsgid++ : m->number();
      kept.push_back(k);
      continue;
    }
    size_t at = rng.Next(static_cast<uint32_t>(kept.size()));
    uint32_t n = type == AreaType::Squish ? static_cast<uint32_t>(at + 1) : kept[at].id;
    if (op < 8) {
      ASSERT_TRUE(area->KillMsg(n)) << "step " << step << " " << LastError();
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      auto m = area->OpenMsg(MsgMode::Create, n);
      ASSERT_TRUE(m && m->Write(HeaderFor(k), k.text + '\0', ctrl)) << "step " << step << " " << LastError();
      k.id = kept[at].id;
      kept[at] = k;
    }
  }
  area->Close();
  EXPECT_EQ(Decode(), Expected(type, kept));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BaseBytesTest, ::testing::Values(AreaType::Squish, AreaType::Jam),
                         [](const auto& info) { return info.param == AreaType::Squish ? "Squish" : "Jam"; });

}  // namespace
}  // namespace msgapi

#include "address/nodelist_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Words(std::initializer_list<uint32_t> w) { return EncodeTreeBytes(std::vector<uint32_t>(w)); }

bool Decode(IndexTree& t, const std::string& bytes) {
  return t.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(NodelistIndex, HeaderBytes) {
  NodelistEntry e{"/fido/NODELIST.127", 0x01020304, 2};
  std::string h = EncodeIndexHeader({e, NodelistEntry{"b", 5, 0}});
  ASSERT_EQ(h.size(), 8u + 2 * 520u);
  EXPECT_EQ(h.substr(0, 8), std::string("\x56\x20\xDA\xFE\x02\x00\x00\x00", 8));
  EXPECT_EQ(h.substr(8, 18), "/fido/NODELIST.127");
  EXPECT_EQ(h.substr(8 + 18, 512 - 18), std::string(512 - 18, '\0'));
  EXPECT_EQ(h.substr(8 + 512, 8), std::string("\x04\x03\x02\x01\x02\x00\x00\x00", 8));
  EXPECT_EQ(h.substr(8 + 520, 2), std::string("b\0", 2));
  EXPECT_EQ(h.substr(8 + 520 + 512, 8), std::string("\x05\0\0\0\0\0\0\0", 8));
}

TEST(NodelistIndex, TreeEncodingOfCompiledList) {
  NodelistCompiler c;
  std::string error;
  c.BeginNodelist(0);
  for (const char* l : {"Zone,2", "Host,450", "Hub,100", ",7", ",7", "Boss,2:450/100", ",1"}) {
    ASSERT_TRUE(c.CompileLine(l, error)) << l;
  }
  std::vector<uint32_t> words;
  c.tree().Encode(words);
  // root: 1 zone; zone 2: nets 2 and 450; net 2 empty; net 450: hub 100 and
  // node 7 (the first 7 was deleted and is not written); hub 100: point 1.
  EXPECT_EQ(words, (std::vector<uint32_t>{1, 2, 2, 2, 450, 0, 2, 0x03000064, 7, 1, 1, 0, 0}));
}

TEST(NodelistIndex, DecodeIntoOneArray) {
  IndexTree t;
  ASSERT_TRUE(Decode(t, Words({1, 2, 2, 2, 450, 0, 2, 0x03000064, 7, 1, 1, 0, 0})));
  EXPECT_EQ(t.size(), 6u);  // zone 2, nets 2 and 450, hub 100 and node 7, point 1
  uint32_t zone = t.Find(t.root(), 2);
  ASSERT_NE(zone, IndexTree::kNone);
  uint32_t net = t.Find(t.children(zone), 450);
  ASSERT_NE(net, IndexTree::kNone);
  uint32_t hub = t.Find(t.children(net), 0x10064);  // low 16 bits compared
  ASSERT_NE(hub, IndexTree::kNone);
  EXPECT_EQ(t.value(hub), 0x03000064u);
  EXPECT_NE(t.Find(t.children(hub), 1), IndexTree::kNone);
  EXPECT_EQ(t.Find(t.children(net), 8), IndexTree::kNone);
  EXPECT_EQ(t.Find(t.children(t.Find(t.children(zone), 2)), 1), IndexTree::kNone);
  EXPECT_EQ(t.Find(IndexList{3, 3}, 7), IndexTree::kNone);
}

TEST(NodelistIndex, FindInLongListsAsInShortOnes) {
  // Lists just below, at and above the length that gets a sorted directory:
  // numbers out of order, one number twice (the first one counts), flag bits
  // above the number; the children of the root are a long list too.
  for (uint32_t n : {IndexTree::kShortList, IndexTree::kShortList + 1, 300u}) {
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < n; ++i) values.push_back(((i * 7919u) % 1000u) | (i % 3 ? 0x03000000u : 0u));
    values[n - 1] = values[n / 2] & 0xFFFF;
    std::vector<uint32_t> words{n};
    words.insert(words.end(), values.begin(), values.end());
    words.push_back(n);  // the first element's children: the same numbers
    words.insert(words.end(), values.begin(), values.end());
    for (uint32_t i = 0; i < n; ++i) words.push_back(0);
    for (uint32_t i = 1; i < n; ++i) words.push_back(0);
    IndexTree t;
    ASSERT_TRUE(t.Decode(reinterpret_cast<const uint8_t*>(EncodeTreeBytes(words).data()), words.size() * 4));
    const IndexList lists[] = {t.root(), t.children(0)};
    for (IndexList list : lists) {
      for (uint32_t number = 0; number < 1100; ++number) {
        uint32_t want = IndexTree::kNone;
        for (uint32_t i = 0; i < n; ++i)
          if ((values[i] & 0xFFFF) == number) {
            want = list.begin + i;
            break;
          }
        ASSERT_EQ(t.Find(list, number | 0x10000), want) << "list " << list.begin << " of " << n << ", " << number;
      }
    }
  }
}

TEST(NodelistIndex, EmptyTree) {
  IndexTree t;
  ASSERT_TRUE(Decode(t, Words({0})));
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.Find(t.root(), 0), IndexTree::kNone);
}

TEST(NodelistIndex, DamagedTreesAreRefused) {
  const std::string cases[] = {
      "",                                          // nothing at all
      Words({5, 1, 2}),                            // count past the end
      Words({0xFFFFFFF0}),                         // huge count
      Words({1, 2, 1}),                            // child list missing
      Words({1, 0xFFFFFFFF, 0}),                   // the closing value as an element
      Words({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}),    // deeper than a point
      Words({1, 2, 1, 2, 1, 5, 1, 7, 1, 9, 0}),    // a point with children
      std::string("\x01\x00\x00\x00\x02\x00", 6),  // cut inside a word
  };
  for (const auto& bytes : cases) {
    IndexTree t;
    EXPECT_FALSE(Decode(t, bytes)) << bytes.size();
    EXPECT_TRUE(t.empty());
  }
}

// The stored form, read back, is the same tree; the same checks refuse a
// damaged one as when the file is mapped.
TEST(NodelistIndex, StoredTreeReadBack) {
  IndexTree t;
  ASSERT_TRUE(Decode(t, Words({1, 2, 2, 2, 450, 0, 2, 0x03000064, 7, 1, 1, 0, 0})));
  std::string stored = t.CountBytes();
  stored.append(t.ValueBytes());
  stored.append(t.StartBytes());
  EXPECT_EQ(stored, Words({1, 5, 6, 2, 2, 450, 0x03000064, 7, 1, 1, 3, 3, 5, 6, 6}));
  IndexTree back;
  ASSERT_TRUE(back.Copy(reinterpret_cast<const uint8_t*>(stored.data()), stored.size()));
  const uint32_t net = back.Find(back.children(back.Find(back.root(), 2)), 450);
  ASSERT_NE(net, IndexTree::kNone);
  const uint32_t hub = back.Find(back.children(net), 100);
  ASSERT_NE(hub, IndexTree::kNone);
  EXPECT_EQ(back.value(hub), 0x03000064u);
  EXPECT_NE(back.Find(back.children(hub), 1), IndexTree::kNone);
  EXPECT_TRUE(back.children(back.Find(back.children(net), 7)).empty());
  for (const std::string& bad : {stored.substr(0, stored.size() - 4), stored + Words({0}), stored.substr(0, 11),
                                 Words({1, 5, 6, 2, 2, 450, 0x03000064, 7, 1, 1, 3, 5, 3, 6, 6})}) {
    EXPECT_FALSE(back.Copy(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())) << bad.size();
    EXPECT_TRUE(back.empty());
  }
}

TEST(NodelistIndex, BytesBehindTreeAreIgnored) {
  IndexTree t;
  EXPECT_TRUE(Decode(t, Words({1, 2, 0, 99, 98})));
}

}  // namespace

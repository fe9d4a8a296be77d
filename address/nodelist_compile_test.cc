/*
 * Feeds nodelist lines to the compiler and compares the resulting tree, written as compact text,
 * with what is expected. Apart from the refusal cases, which call the compiler directly, the
 * compiler tests run their lists through CompileAll on one compiler and hand it to Render. Render
 * turns the tree into text by two routes, so such a test also checks encoding, decoding and the
 * direct build. The last test covers the step before compiling, the cutting of raw text into
 * lines.
 */
#include "address/nodelist_compile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address/nodelist_index.h"

namespace {

// The tree as text: "number[type]{children}" with h hub, d down, o hold,
// p pvt, r region, elements separated by commas; empty children omitted.
std::string RenderList(const IndexTree& t, IndexList list) {
  std::string out;
  for (uint32_t i = list.begin; i < list.end; ++i) {
    if (i != list.begin) out += ',';
    out += std::to_string(ElemNumber(t.value(i)));
    switch (ElemType(t.value(i))) {
      case ElemHub: out += 'h'; break;
      case ElemDown: out += 'd'; break;
      case ElemHold: out += 'o'; break;
      case ElemPvt: out += 'p'; break;
      case ElemRegion: out += 'r'; break;
      // ElemNode adds no letter, and neither would a type without a case here, so the two look
      // alike in the text.
      default: break;
    }
    // The recursion ends at the points, because children() gives an empty list for an element
    // without a starts entry.
    if (!t.children(i).empty()) out += "{" + RenderList(t, t.children(i)) + "}";
  }
  return out;
}

// Goes once through the encoded words and Decode, and once through Build. When the two texts
// differ, the marked text returned matches no expectation and shows what Build made.
std::string Render(const NodelistCompiler& c) {
  std::vector<uint32_t> words;
  c.tree().Encode(words);
  std::string bytes = EncodeTreeBytes(words);
  IndexTree t;
  if (!t.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return "<bad>";
  const std::string decoded = RenderList(t, t.root());
  // The tree a compile keeps is the same.
  IndexTree built;
  built.Build(c.tree());
  const std::string kept = RenderList(built, built.root());
  return kept == decoded ? decoded : "<built: " + kept + ">";
}

// Compiles nodelists given as lists of lines (each with its default zone);
// returns the first error, empty when all lines were accepted.
struct ListText {
  uint32_t defaultZone;
  std::vector<std::string> lines;
};
// One compiler takes all the lists, so the tree and the point-list state carry over from list to
// list, while BeginNodelist sets the zone and net anew. It stops at the first refused line and
// puts that line in front of the error.
std::string CompileAll(NodelistCompiler& c, const std::vector<ListText>& lists) {
  std::string error;
  for (const auto& list : lists) {
    c.BeginNodelist(list.defaultZone);
    for (const auto& line : list.lines) {
      if (!c.CompileLine(line, error)) return line + ": " + error;
    }
  }
  return "";
}

TEST(NodelistCompiler, RefusedLines) {
  const std::string kFormat = NodelistCompiler::kFormatError;
  const std::string kZone = NodelistCompiler::kZoneError;
  struct Case {
    uint32_t defaultZone;
    std::vector<std::string> before;
    std::string line;
    std::string error;
  } cases[] = {
      {0, {}, "Host,450,Net", kZone},
      {0, {}, "Region,45,Reg", kZone},
      {0, {}, ",1,Node", kFormat},
      {0, {}, "Down,1,Node", kFormat},
      {0, {}, "Pvt,1,Node", kFormat},
      {0, {}, "Hub,1,Node", kFormat},
      {0, {}, "Hold,1,Node", kFormat},
      {2, {}, "Unknown,1", kFormat},
      {2, {}, "HUB,1", kFormat},  // the third character selects Hub, Hold, Host
      {2, {}, "Ha", kFormat},
      {2, {}, "PVT,1", kFormat},
      {2, {}, "Zo", kFormat},  // shorter than its keyword
      {2, {}, ",70000,Node", kFormat},
      {2, {}, "Zone,65536", kFormat},
      {0, {"Boss,2:450/10"}, "Hub,5,x", kFormat},
      {0, {}, "Boss,2:450/10.1", kFormat},
      {0, {}, "Boss,2:450/*", kFormat},
      {0, {}, "Boss,!2:450/10", kFormat},
  };
  // Each case gets a new compiler, so the point-list mode switched on by one case's Boss line
  // cannot change how the next case is judged.
  for (const auto& c : cases) {
    NodelistCompiler comp;
    comp.BeginNodelist(c.defaultZone);
    std::string error;
    // A refused setup line ends the whole test, since the case's own line would then be tried in
    // the wrong state.
    for (const auto& l : c.before) ASSERT_TRUE(comp.CompileLine(l, error)) << l << ": " << error;
    EXPECT_FALSE(comp.CompileLine(c.line, error)) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
}

TEST(NodelistCompiler, BuildsZonesNetsNodesInListOrder) {
  NodelistCompiler c;
  ASSERT_EQ(
      CompileAll(c, {{0,
                      {"Zone,2,Europe", ",5501,Gate", "Region,55,Reg", ",5,RegNode", "Host,550,Net", "Pvt,357,x",
                       "Hold,20,x", "Down,30,x", "Hub,100,x", ",101,x", "Zone,1,America", "Host,105,x", ",1,x"}}}),
      "");
  // Node 5501 comes before any Host line and lands in net 2, which carries the zone's own number.
  // Zone 2 stays ahead of zone 1 because nothing is sorted.
  EXPECT_EQ(Render(c), "2{2{5501},55r{5},550{357p,20o,30d,100h,101}},1{1,105{1}}");
}

// "450x" counts as 450 and "12ab" as 12. An empty number field is accepted as 0.
TEST(NodelistCompiler, NumberIsReadUpToFirstNonDigit) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(c, {{0, {"Zone,2", "Host,450x,Net", ",12ab", ",,empty"}}}), "");
  EXPECT_EQ(Render(c), "2{2,450{12,0}}");
}

// The second ",1" removes the first, leaving 2,1. The next list finds net 450 again through its
// default zone, appends 3, and its Pvt line replaces the old 2, which gives 1,3,2p.
TEST(NodelistCompiler, NodeListedTwiceKeepsLaterAndNetsMerge) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(c, {{0, {"Zone,2", "Host,450,A", ",1,a", ",2,a", ",1,again"}},
                           {2, {"Host,450,B", ",3,b", "Pvt,2,b"}},
                           {0, {"Zone,2", "Host,451,C", ",1,c"}}}),
            "");
  EXPECT_EQ(Render(c), "2{2,450{1,3,2p},451{1}}");
}

TEST(NodelistCompiler, NetKeepsItsFirstType) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(c, {{2, {"Region,45,r", "Host,46,h"}}, {2, {"Host,45,r", "Region,46,h"}}}), "");
  EXPECT_EQ(Render(c), "2{2,45r,46}");
}

TEST(NodelistCompiler, RepeatedHubTakesFollowingNodesIntoItsPart) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(c, {{2, {"Host,450,x", ",1", "Hub,100", ",101", ",102", "Hub,200", ",201"}},
                           {2, {"Host,450,x", "Hub,100", ",103", ",104", "Hub,200", ",202"}}}),
            "");
  // Nodes of a repeated hub are inserted behind the element that follows it.
  EXPECT_EQ(Render(c), "2{2,450{1,100h,101,104,103,102,200h,201,202}}");
}

TEST(NodelistCompiler, RepeatedHubWithoutNodesKeepsInsertionsInItsPart) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(c, {{2, {"Host,450,x", "Hub,100", "Hub,200", ",201"}},
                           {2, {"Host,450,x", "Hub,100", ",101", ",102", "Hub,300", ",301"}}}),
            "");
  // 101 and 102 stay between hub 100 and hub 200; a new hub starts at the end.
  EXPECT_EQ(Render(c), "2{2,450{100h,101,102,200h,201,300h,301}}");
}

// The second plain 100 replaces only the first plain one; the hub entry with the same number is
// left alone.
TEST(NodelistCompiler, HubAndPlainNodeOfOneNumberBothStay) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(c, {{2, {"Host,450,x", "Hub,100", ",100", ",100"}}}), "");
  EXPECT_EQ(Render(c), "2{2,450{100h,100}}");
}

TEST(NodelistCompiler, BossPointListsInEveryKeyword) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(
                c, {{0, {"Zone,2", "Host,4800,x", ",42,x", ",43,x"}},
                    {0,
                     {"Boss,2:4800/42", "Pvt,1,Point1", ",2,x", "Point,3,x", "Hold,4,x", "Down,5,x",
                      "Boss,2:4800/43,Test,Test", ",7,x", "Boss,2:4800/99", ",8,lost", "Boss,3:1/1", "point,9,lost"}}}),
            "");
  // Points keep no type, so Pvt, Hold and Down lines all give plain numbers. Points 8 and 9 are
  // dropped without an error because their boss nodes are not in the tree.
  EXPECT_EQ(Render(c), "2{2,4800{42{1,2,3,4,5},43{7}}}");
  EXPECT_TRUE(c.pointListMode());
}

TEST(NodelistCompiler, PointLinesInNodelistBelongToLastNode) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(c, {{0,
                            {"Zone,1", "Host,1,x", "Point,9,host point", "Pvt,3,x", "Point,1,x", ",5,x", "Point,2,x",
                             "Point,3,x", "Host,2,x", "Point,4,lost"}}}),
            "");
  // A Host line leaves no last node, so points 9 and 4 are dropped without an error. Point 1
  // follows node 3, and points 2 and 3 follow node 5.
  EXPECT_EQ(Render(c), "1{1{3p{1},5{2,3}},2}");
}

TEST(NodelistCompiler, ZoneOrHostEndsPointListMode) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(c, {{0, {"Zone,2", "Host,450,x", ",10"}},
                           {0, {"Boss,2:450/10", ",1", "Zone,2", ",20", "Boss,2:450/10", ",2", "Host,451,x", ",30"}}}),
            "");
  EXPECT_FALSE(c.pointListMode());
  // After "Zone,2" the line ",20" is a node again, in the zone's own net 2, whereas ",1" and ",2"
  // behind Boss lines are points of node 10.
  EXPECT_EQ(Render(c), "2{2{20},450{10{1,2}},451{30}}");
}

TEST(NodelistCompiler, TwoZonesWithSameNetsStayApart) {
  NodelistCompiler c;
  ASSERT_EQ(CompileAll(c, {{0, {"Zone,99", "Host,99", ",1", ",99", "Zone,88", "Host,99", ",1", "Hub,2", ",99"}}}), "");
  // In zone 99, "Host,99" reuses the net the zone already has; zone 88 gets a net 99 of its own
  // beside net 88.
  EXPECT_EQ(Render(c), "99{99{1,99}},88{88,99{1,2h,99}}");
}

}  // namespace

namespace {

std::vector<std::string> Lines(std::string_view text, size_t maxLen = 509) {
  std::vector<std::string> out;
  std::string_view line;
  // NextNodelistLine moves pos itself, so the loop has no step. Each view is copied into a string.
  for (size_t pos = 0; NextNodelistLine(text, pos, line, maxLen);) out.emplace_back(line);
  return out;
}

TEST(NodelistText, LinesAsTextModeReadsThem) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Lines("a\r\nb\nc"), (V{"a", "b", "c"}));  // last line without LF
  // Empty and comment lines are returned like others; leaving them out before CompileLine is up to
  // the caller.
  EXPECT_EQ(Lines("a\r\n\r\n;x\r\n"), (V{"a", "", ";x"}));
  EXPECT_EQ(Lines("a\rb\r\n"), (V{"a\rb"}));    // a lone CR stays
  EXPECT_EQ(Lines("a\r\n\x1A"), (V{"a", ""}));  // Ctrl-Z at the end
  // Ctrl-Z cuts only its own line, and reading goes on behind the next LF.
  EXPECT_EQ(Lines(",1,x\x1Ajunk\r\n,2"), (V{",1,x", ",2"}));
  EXPECT_EQ(Lines("abcdefg\r\nh", 3), (V{"abc", "def", "g", "h"}));  // pieces of maxLen
  // A line of exactly maxLen characters leaves no empty piece behind it.
  EXPECT_EQ(Lines("abc\r\n", 3), (V{"abc"}));
  EXPECT_EQ(Lines(""), V{});
}

}  // namespace

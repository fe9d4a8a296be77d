#include "rules/mask_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/state.h"
#include "core/config_reader.h"
#include "message/cmsg.h"
#include "rules/do_list.h"
#include "rules/mask.h"
#include "rules/wild_match.h"
#include "scan/scan_dir.h"
#include "tests/helpers/test_util.h"

namespace {

bool Contains(const std::string& text, const std::string& word) { return MatchText(text, "~" + word) == 1; }

// Every way of the search (by lead pairs, skipping, pair by pair, with and
// without one-character words) against the folded contains test, on texts
// of a small alphabet, so that words overlap, start at the very end, across
// and at the edges of 16 characters, and occur again and again.
TEST(WordSearchTest, FindsWhatTheFoldedContainsTestFinds) {
  const std::vector<std::vector<std::string>> sets = {
      {"ab", "a", "BAB", "abab", "zz", "b", "viagra", "ViAgRa", "aab"},
      {"ab", "BAB", "abab", "zz", "viagra", "ViAgRa", "aab", "bzzab", "ba"},
      {"abzab", "zzzzzzz", "BBAAB", "viagra"},
      {"viagra0", "viagra1", "viagra14"},
      {"zabzab", "bazz"},
  };
  std::mt19937 rng(7);
  std::vector<std::string> texts = {"", "a", "B", "Z", "xVIAGRAx", "viagr", "zZ", "abAB", "abzAB"};
  for (int i = 0; i < 400; ++i) {
    std::string t(rng() % 16, ' ');
    for (char& c : t) c = "abABz\r"[rng() % 6];
    texts.push_back(t);
  }
  for (int i = 0; i < 400; ++i) {
    std::string t(rng() % 70, ' ');
    for (char& c : t) c = "abABz\r"[rng() % 6];
    if (i % 4 == 0) t.insert(rng() % (t.size() + 1), i % 8 == 0 ? "VIagra14" : "xviagra1");
    texts.push_back(t);
  }
  for (const auto& words : sets) {
    WordSearch s;
    std::vector<int> slots;
    for (const std::string& w : words) slots.push_back(s.Add(w));
    s.Prepare();
    for (const std::string& t : texts) {
      std::vector<uint8_t> hits(s.size(), 0);
      s.Find(t, hits.data());
      for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(hits[static_cast<size_t>(slots[i])] != 0, Contains(t, words[i])) << "'" << t << "' " << words[i];
    }
  }
  WordSearch s;
  EXPECT_EQ(s.Add("viagra"), s.Add("ViAgRa"));  // one word in any case, one slot
  EXPECT_EQ(s.size(), 1u);
}

TEST(WordSearchTest, PlainWordsOfPatterns) {
  const struct {
    const char* pattern;
    const char* word;  // null: the wildcard matcher tests it
  } cases[] = {
      {"~viagra", "viagra"}, {"!~viagra", "viagra"}, {"*Robot*", "Robot"}, {"!*Robot 1*", "Robot 1"},
      {"~", nullptr},        {"*", nullptr},         {"**", nullptr},      {"*a?b*", nullptr},
      {"*[ab]*", nullptr},   {"*a\\*", nullptr},     {"Robot*", nullptr},  {"*#*", nullptr},
      {"*~x*", "~x"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> w = PlainWord(c.pattern);
    if (c.word == nullptr)
      EXPECT_FALSE(w) << c.pattern;
    else
      EXPECT_EQ(w.value_or("<none>"), c.word) << c.pattern;
  }
}

class MaskSearchTest : public testutil::BravikTest {
 protected:
  void Parse(const std::string& line) { EXPECT_EQ(Reader().ParseLineForTest(line), 0) << line; }
};

// Every mask gives the same answer through the search as through the
// general matcher, for messages with and without body, kludges, values.
TEST_F(MaskSearchTest, SearchedMasksAnswerAsTheMatcherDoes) {
  testutil::WriteFile(tmp.Path("net/.keep"), "");
  ResetAllState();
  Parse("Address: 2:450/10");
  Parse("ScanDir: " + tmp.Path("net"));
  const char* lines[] = {
      "BodyMask: \"~viagra\" * *",
      "BodyMask: \"!~viagra\" * *",
      "BodyMask: \"*cheap pills*\" * *",
      "BodyMask: \"~pills\" 2 *",
      "BodyMask: \"~viagra\" * !10",
      "KludgeMask: \"?PID:\" \"~Robot\" *",
      "KludgeMask: \"*PID*\" * *",
      "KludgeMask: * \"!~robot\" *",
      "KludgeMask: \"*Via*\" \"*2:9999/1 *\" 2",
      "KludgeMask: \"*MSGID*\" \"*\" *",
      "KludgeMask: \"*TEAR*\" \"~x\" *",
      "KludgeMask: \"~---\" * *",
      "BodyMask: \"*[0-9]*\" * *",
      "KludgeMask: \"?PID:\" \"Robot*\" *",
      "KludgeMask: \"?Via\" \"~2:9999/1\" 2",
      "KludgeMask: \"$PI?:\" * *",
      "KludgeMask: \"!?PID:\" * 3",
  };
  for (const char* l : lines) {
    Parse(l);
    Parse("Action: Ignore");
  }
  ScanDir& dir = *ScanDirs().list.back();

  std::vector<cMSG> msgs(4);
  msgs[0].SetBody("Buy cheap PILLS and VIAGRA\rnow\r");
  msgs[0].kludges.Add("\x01PID: ROBOT 1.0");
  msgs[0].kludges.Add("\x01MSGID:");
  msgs[0].vias.Add("\x01Via 2:9999/1 @20260101");
  msgs[0].vias.Add("\x01Via 2:9999/1 @20260102");
  msgs[1].SetBody("Nothing here 42\r");
  msgs[1].kludges.Add("\x01PID: Editor");
  msgs[1].kludges.Add("\x01PIDX: Robot");  // one longer than "?PID:"
  msgs[1].vias.Add("\x01Via 2:9999/1 @20260103");
  msgs[1].vias.Add("---");
  msgs[2].kludges.Add("\x01PID:");  // no body at all, a keyword without value
  msgs[3].SetBody("viagra");
  msgs[3].vias.Add("--- x");

  for (cMSG& m : msgs) {
    MessageSearch search(dir, m);
    for (const auto& group : dir.doLists) {
      const Mask& mask = *group->masks[0];
      EXPECT_EQ(mask.Compare(m, search), mask.Compare(m)) << mask.Text() << " / '" << m.body << "'";
    }
  }
  EXPECT_GE(dir.doLists[0]->masks[0]->bodySlot, 0);
  EXPECT_EQ(dir.doLists[12]->masks[0]->bodySlot, -1);  // a class: the matcher's
}

// The actions of a group may change the message: the groups after it see
// the new text, not the search of the old one.
TEST_F(MaskSearchTest, LaterGroupsSeeTheTextTheActionsLeft) {
  testutil::WriteFile(tmp.Path("net/.keep"), "");
  testutil::WriteFile(tmp.Path("note.tpl"), "a fresh note\n");
  testutil::WriteFile(tmp.Path("bravik.cfg"),
                      "Address: 2:450/10\n"
                      "ScanDir: net\n"
                      "  *BodyMask: \"~hello\" * *\n"
                      "  Action: AddNote note.tpl\n"
                      "  BodyMask: \"~fresh note\" * *\n"
                      "  Action: Display \"the note is seen\"\n");
  testutil::WriteFile(tmp.Path("net/1.msg"), std::string(190, '\0') + "hello\r" + '\0');
  testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("the note is seen"), std::string::npos) << r.out;
}

}  // namespace

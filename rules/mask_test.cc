/*
 * Tests how mask lines of the configuration are read, through the error report or the printed form
 * that each line gives. Tables of lines drive the two largest tests: the reader takes a line, and
 * then either the captured console must equal a rebuilt error report or the mask's Text() must
 * equal the expected print. The other tests look at stored fields, at letters and address forms
 * that depend on earlier configuration lines, and at printing into an open log line. The reader,
 * the log and the grouping are global, so a test resets them before it reads.
 */
#include "rules/mask.h"

#include <gtest/gtest.h>

#include <string>

#include "app/state.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/settings.h"
#include "rules/do_list.h"
#include "tests/helpers/test_util.h"

namespace {

// Stands for the column just behind the last character; Report puts the line's length in its
// place.
constexpr int kAtEnd = -1;

// Builds the whole console text of one error, so a comparison with it covers the wording, the
// echoed line and the caret together. Columns count from 0: column 6 of "Mask: * ..." is the first
// character after the keyword and its blank. With kAtEnd the 15 characters of "Mask: * * * * *"
// give 15 spaces, and the caret stands one place behind the last star.
std::string Report(const std::string& line, int col, const std::string& message) {
  if (col == kAtEnd) col = static_cast<int>(line.size());
  return "Error in 'test.cfg' Line: 1\n" + line + "\n" + std::string(col, ' ') + "^ " + message + "\n";
}

// Reads single lines through the global reader, with a real directory for the ScanDir. A test
// calls Restart() itself, because some need a state without a ScanDir or with lines before it.
class MaskLineTest : public testutil::BravikTest {
 protected:
  // A fresh configuration with one ScanDir of *.MSG files.
  void Restart() {
    // The reset has to come before the ScanDir line, or it would take away the ScanDir that the
    // masks need.
    ResetAllState();
    // A failed ASSERT returns from this function only, so the calling test would still go on.
    ASSERT_EQ(Reader().ParseLineForTest("ScanDir: " + tmp.Path("net")), 0);
  }
  // Writing a file into net is what makes the directory that Restart() names.
  void SetUp() override {
    BravikTest::SetUp();
    testutil::WriteFile(tmp.Path("net/.keep"), "");
  }
  // The last mask read, or null.
  const Mask* LastMask() const {
    // The group keeps ownership of the mask. Fetch the pointer again after another line is read,
    // since the newest mask is then a different one.
    DoList* g = Grouping().currentGroup;
    return g && !g->masks.empty() ? g->masks.back().get() : nullptr;
  }
};

// One line and what must come of it. An accepted line has a null error and a print to compare; a
// refused one has an error and a caret, and its print is not looked at.
struct LineCase {
  const char* line;
  const char* error;  // null when the line is accepted
  int caret;          // column of the caret, kAtEnd for the line's end
  const char* print;  // Print of the mask read (accepted lines)
};

// Every line is read as a full configuration line, keyword included, so the carets count from the
// start of the keyword.
TEST_F(MaskLineTest, Lines) {
  // In the header lines the flag field starts at column 16: six characters of "Mask: " and five
  // stars with their blanks. In "+*" the caret is therefore 17, under the star and not under the
  // sign. The numbers of body and kludge masks print as stored: "*" is 4294967295, and '!' adds
  // 134217728 (bit 27), so "!100" prints as 134217828. The largest plain number is thus 134217727.
  const LineCase cases[] = {
      // Header masks: every field a star, and the flag field.
      {"Mask: * * * * * *", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" *"},
      {"Mask: * * * * *", "Missed 'Flag' mask.", kAtEnd, nullptr},
      {"Mask: * * * * * p", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" +p"},
      {"Mask: * * * * * -pc", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" -p-c"},
      {"Mask: * * * * * +p-c", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" +p-c"},
      {"Mask: * * * * * + p", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" +p"},
      {"Mask: * * * * * +*", "You can't use '*' with '+' or '-'.", 17, nullptr},
      // After '*' the reader takes "+p" as the next keyword.
      {"Mask: * * * * * *+p", "Unknown configuration word.", kAtEnd, nullptr},
      {"Mask: * * * * * 12", "Only one loop count should be in mask.", 17, nullptr},
      {"Mask: * * * * * 1p2", "Only one loop count should be in mask.", 18, nullptr},
      {"Mask: * * * * * -0", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" -0"},
      {"Mask: * * * * * 3-k", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" -k+3"},
      {"Mask: * * * * * g", "Global MaxAge is not defined.", 16, nullptr},
      {"Mask: * * * * * pA", "Global MaxAttachSize is not defined.", 17, nullptr},
      {"Mask: * * * * * z", "Missed or unknown 'Flag' mask.", 16, nullptr},
      {"Mask: * * * * * +z", "Missed or unknown 'Flag' mask.", 17, nullptr},
      // A character that is no flag ends the field once a flag was seen.
      {"Mask: * * * * * pz", "Unknown configuration word.", kAtEnd, nullptr},
      {"Mask: * * * * * p \\ comment", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" +p"},
      // Print writes the letters in its own order.
      {"Mask: * * * * * Svx-LE+jn", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" +x+j+n-E+v-L+S"},
      {"Mask: * * * * * pp-p", nullptr, 0, "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" -p"},
      {"*Mask: * 2:450/* Sysop * * +p-k", nullptr, 0, "*Mask: \"*\" 2:450/* \"Sysop\" *:*/*.* \"*\" +p-k"},
      {"Mask: \"John Smith\" 2:5020/1042.7 * 1:*/* \"~hello world\" p", nullptr, 0,
       "Mask: \"John Smith\" 2:5020/1042.7 \"*\" 1:*/* \"~hello world\" +p"},
      {"Mask: * !2:450/* * * \"\" l", nullptr, 0, "Mask: \"*\" !2:450/* \"*\" *:*/*.* \"\" +l"},
      // Names and addresses.
      {"Mask: \"\" * * * * *", "Missed parameter: 'From' name.", 9, nullptr},
      {"Mask: * * \"\" * * *", "Missed parameter: 'To' name.", 13, nullptr},
      {"Mask: * 2:450/% * * * *", "Invalid 'From' Address.", 16, nullptr},
      {"Mask: * $ * * * *", "Invalid 'From' Address.", 10, nullptr},
      {"Mask: * 2:450/10.$ * * * *", "Invalid 'From' Address.", 19, nullptr},
      {"Mask: * * * 450/10 * *", "Invalid 'To' Address.", 19, nullptr},
      {"Mask: * * * 2:* * *", "Invalid 'To' Address.", 16, nullptr},
      {"Mask: * * * \"\" * *", "Invalid 'To' Address.", 15, nullptr},
      {"Mask: * 2:450/10.* * * * *", nullptr, 0, "Mask: \"*\" 2:450/10.* \"*\" *:*/*.* \"*\" *"},
      {"Mask: * 2:450/10.? * * * *", "Invalid 'From' Address.", 19, nullptr},
      {"Mask: * # * * * *", "You can't use '#' mask without nodelist.", 10, nullptr},
      {"Mask: * !# * * * *", "You can't use '#' mask without nodelist.", 11, nullptr},
      {"Mask: * * * #:450/10 * *", "You can't use '#' mask without nodelist.", 21, nullptr},
      {"Mask: * * * 2:450/100.& * *", "You can't use '&' mask without nodelist.", 24, nullptr},
      // '#' and '@' are tested on the zone part only: elsewhere refused.
      {"Mask: * 2:450/# * * * *", "Invalid 'From' Address.", 16, nullptr},
      {"Mask: * 2:#/10 * * * *", "Invalid 'From' Address.", 15, nullptr},
      {"Mask: * * * 2:450/10.@ * *", "Invalid 'To' Address.", 23, nullptr},
      {"Mask: * @ * !@ * *", nullptr, 0, "Mask: \"*\" @:@/@.@ \"*\" !@:@/@.@ \"*\" *"},
      {"Mask: * @:450/* * * * *", nullptr, 0, "Mask: \"*\" @:450/* \"*\" *:*/*.* \"*\" *"},
      // Body masks.
      {"BodyMask: hello * !100", nullptr, 0, "BodyMask: \"hello\" 4294967295 134217828"},
      {"*BodyMask: x 0 134217727", nullptr, 0, "*BodyMask: \"x\" 0 134217727"},
      {"BodyMask: x *abc 5", nullptr, 0, "BodyMask: \"x\" 4294967295 5"},
      {"BodyMask: hello", "Wrong Lines count. Should be '*' or positive integer.", kAtEnd, nullptr},
      {"BodyMask: \"\" * *", "Missed parameter: StringInBody.", 13, nullptr},
      {"BodyMask: x -1 *", "Wrong Lines count. Should be '*' or positive integer.", 15, nullptr},
      {"BodyMask: x 10 abc", "Wrong Bytes count. Should be '*' or positive integer.", kAtEnd, nullptr},
      {"BodyMask: x 10 !", "Wrong Bytes count. Should be '*' or positive integer.", kAtEnd, nullptr},
      // A number that would reach the '!' bit is refused.
      {"BodyMask: x 134217728 *", "Wrong Lines count. Should be '*' or positive integer.", 22, nullptr},
      // Kludge masks.
      {"KludgeMask: \"\" \"\" *", nullptr, 0, "KludgeMask: \"\" \"\" 4294967295"},
      {"*KludgeMask: ~MSGID * !1", nullptr, 0, "*KludgeMask: \"~MSGID\" \"*\" 134217729"},
      {"KludgeMask: *MSGID* * x", "Wrong matches count. Should be '*' or positive integer.", kAtEnd, nullptr},
      {"KludgeMask: *MSGID*", "Wrong matches count. Should be '*' or positive integer.", kAtEnd, nullptr},
  };
  for (const LineCase& c : cases) {
    // A clean state for each case, so that LastMask() cannot return the mask of the case before
    // and a limit or ScanDir cannot carry over.
    Restart();
    // Starts after Restart(), so the captured console holds only what this line causes.
    testutil::LogCapture log;
    const int rc = Reader().ParseLineForTest(c.line);
    if (c.error == nullptr) {
      EXPECT_EQ(rc, 0) << c.line;
      // An accepted line must also be silent; a warning would fail here even with the right
      // result.
      EXPECT_EQ(log.console, "") << c.line;
      const Mask* m = LastMask();
      // Has to be an ASSERT, because the next line uses the pointer.
      ASSERT_NE(m, nullptr) << c.line;
      EXPECT_EQ(m->Text(), c.print) << c.line;
    } else {
      EXPECT_EQ(rc, -1) << c.line;
      // The whole console is compared, so a second message after the expected one would fail too.
      EXPECT_EQ(log.console, Report(c.line, c.caret, c.error)) << c.line;
    }
  }
}

// The header of Rewrite and NewMsg: the same fields read in action mode.
TEST_F(MaskLineTest, ActionMode) {
  // These lines have no keyword, so the carets count from the first field: in "* * * * * 1" the
  // flag field is at column 10. Forms that only make sense when testing a message, such as '!' or
  // '#' in an address and a loop count, are refused here, while '%', '?' and '$' are accepted as
  // addresses.
  const LineCase cases[] = {
      {"* 2:450/* * % * +p-c", nullptr, 0, "Mask: \"*\" 2:450/* \"*\" %:%/%.% \"*\" +p-c"},
      {"Sysop 2:450/10.5 * @ \"new subject\" -pk+c", nullptr, 0,
       "Mask: \"Sysop\" 2:450/10.5 \"*\" @:@/@.@ \"new subject\" -p+c-k"},
      {"* ? * $ * *", nullptr, 0, "Mask: \"*\" ?:?/? \"*\" $:$/$.$ \"*\" *"},
      {"* 2:450/* * * * vLSaiokl", nullptr, 0, "Mask: \"*\" 2:450/* \"*\" *:*/*.* \"*\" +a+i+o+k+l+v+L+S"},
      {"* # * * * p", "Invalid 'From' Address.", 4, nullptr},
      {"* !2:450/1 * * * p", "Invalid 'From' Address.", 11, nullptr},
      {"* * * 2:450/1.& * p", "Invalid 'To' Address.", 16, nullptr},
      {"* * * * * 1", "You can use loop flag only in Mask.", 10, nullptr},
      {"* * * * * pg", "You can use 'g' flag only in Mask.", 11, nullptr},
      {"* * * * * A", "You can use 'A' flag only in Mask.", 10, nullptr},
      {"* * * * * x", "You can use 'x' flag only in Mask.", 10, nullptr},
      {"* * * * * E", "You can use 'E' flag only in Mask.", 10, nullptr},
      {"* * * * * -e", "You can use 'e' flag only in Mask.", 11, nullptr},
  };
  for (const LineCase& c : cases) {
    Restart();
    testutil::LogCapture log;
    // Only places the line in the reader; ReadHeaderMask then reads the fields from it, with no
    // keyword handled first.
    Reader().SetLineForTest(c.line);
    // A local mask, so nothing is added to a group and LastMask() has no part in this test.
    Mask m;
    const int rc = ReadHeaderMask(m, true);
    if (c.error == nullptr) {
      // ReadHeaderMask gives 1 for success and 0 for an error, whereas ParseLineForTest gives 0
      // and -1.
      EXPECT_EQ(rc, 1) << c.line;
      EXPECT_EQ(log.console, "") << c.line;
      EXPECT_EQ(m.Text(), c.print) << c.line;
    } else {
      EXPECT_EQ(rc, 0) << c.line;
      EXPECT_EQ(log.console, Report(c.line, c.caret, c.error)) << c.line;
    }
  }
}

// A kludge mask keeps its two patterns in fromName and toName. An empty pattern is stored as no
// value, which the printed "" does not show, so the fields are tested directly.
TEST_F(MaskLineTest, KludgePatternsGivenEmptyAreAbsent) {
  Restart();
  ASSERT_EQ(Reader().ParseLineForTest("KludgeMask: \"\" \"\" *"), 0);
  const Mask* m = LastMask();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, MaskKind::KludgeKind);
  EXPECT_FALSE(m->fromName.has_value());
  EXPECT_FALSE(m->toName.has_value());
  EXPECT_EQ(m->countLimit, kNoLimit);
}

// Pins the stored bits, which other tests see only through the printed text.
TEST_F(MaskLineTest, FlagFieldsAndLimits) {
  Restart();
  ASSERT_EQ(Reader().ParseLineForTest("Mask: * * * * * -0+p"), 0);
  const Mask* m = LastMask();
  EXPECT_EQ(m->kind, MaskKind::HeaderKind);
  EXPECT_EQ(m->LoopSign(), FlagOp::Minus);
  EXPECT_EQ(m->loopCount, 0);
  EXPECT_EQ(m->Flag('p'), FlagOp::Plus);
  // The loop sign and the letter 'p' each take a place in flags1, one at bit 12 and one at bit 14:
  // 0x2000 and 0x4000 together give 0x6000.
  EXPECT_EQ(m->flags1, (2u << 12) | (1u << 14));
  EXPECT_EQ(m->flags2, 0u);
  EXPECT_EQ(m->passOn, 0u);

  ASSERT_EQ(Reader().ParseLineForTest("*BodyMask: x * !100"), 0);
  // The line before added a newer mask, so the pointer must be fetched again.
  m = LastMask();
  EXPECT_EQ(m->passOn, 1u);
  EXPECT_EQ(m->countLimit, 0xFFFFFFFFu);
  // The '!' is kept as bit 27 beside the number: 100 + 134217728 = 134217828, as in the printed
  // form above.
  EXPECT_EQ(m->bytesLimit, 100u | (1u << 27));
}

// Both spellings of each keyword, with and without the leading star, must give the message without
// the star.
TEST_F(MaskLineTest, MasksNeedAScanDir) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"Mask: * * * * * *", "Mask: without ScanDir:"},       {"*Mask: * * * * * *", "Mask: without ScanDir:"},
      {"BodyMask: x * *", "BodyMask: without ScanDir:"},     {"*BodyMask: x * *", "BodyMask: without ScanDir:"},
      {"KludgeMask: x * *", "KludgeMask: without ScanDir:"}, {"*KludgeMask: x * *", "KludgeMask: without ScanDir:"},
  };
  for (const auto& c : cases) {
    // ResetAllState() and not Restart(), which would add the ScanDir whose absence is tested.
    ResetAllState();
    testutil::LogCapture log;
    const std::string line = c.line;
    EXPECT_EQ(Reader().ParseLineForTest(line), -1) << line;
    // The caret belongs under the first field. For "Mask: * ..." the blank is at 5 and the caret
    // at 6; for "*KludgeMask: x ..." they are at 12 and 13.
    const int caret = static_cast<int>(line.find(' ') + 1);
    EXPECT_EQ(log.console, Report(line, caret, c.error)) << line;
  }
}

// 'g' and 'A' need a MaxAge / MaxAttachSize, global or of the ScanDir.
TEST_F(MaskLineTest, AgeAndSizeLettersNeedTheirLimits) {
  ResetAllState();
  // Takes in the error reports that the refused lines print; their text is not compared here.
  testutil::LogCapture log;
  ASSERT_EQ(Reader().ParseLineForTest("MaxAge: 30"), 0);
  ASSERT_EQ(Reader().ParseLineForTest("ScanDir: " + tmp.Path("net")), 0);
  EXPECT_EQ(Reader().ParseLineForTest("Mask: * * * * * -g"), 0);
  // The MaxAge above does not help 'A', which asks for its own limit.
  EXPECT_EQ(Reader().ParseLineForTest("Mask: * * * * * A"), -1);

  // Forgets the MaxAge from above, so that 'g' is refused again below until a new one is read.
  Restart();
  ASSERT_EQ(Reader().ParseLineForTest("MaxAttachSize: 1000"), 0);
  EXPECT_EQ(Reader().ParseLineForTest("Mask: * * * * * +A"), 0);
  EXPECT_EQ(LastMask()->Text(), "Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" +A");
  EXPECT_EQ(Reader().ParseLineForTest("Mask: * * * * * g"), -1);
  // Now the limit comes after the ScanDir line, and the same mask that was just refused is
  // accepted.
  ASSERT_EQ(Reader().ParseLineForTest("MaxAge: 10"), 0);
  EXPECT_EQ(Reader().ParseLineForTest("Mask: * * * * * g"), 0);
}

// With a Nodelist: line the '#' and '&' forms are accepted.
TEST_F(MaskLineTest, NodelistFormsWithANodelist) {
  testutil::WriteFile(tmp.Path("nodelist.001"), "Zone,2,Europe,Somewhere,Coordinator,-Unpublished-,300\r\n");
  Restart();
  ASSERT_EQ(Reader().ParseLineForTest("Nodelist: " + tmp.Path("nodelist.001")), 0);
  ASSERT_EQ(Reader().ParseLineForTest("Mask: * !# * 2:450/100.& * *"), 0);
  // A lone '#' is printed filled out to all four parts, with its '!' kept in front.
  EXPECT_EQ(LastMask()->Text(), "Mask: \"*\" !#:#/#.# \"*\" 2:450/100.& \"*\" *");
  testutil::LogCapture log;
  // A nodelist does not widen the places where '#' may stand: as the node part it is still
  // refused.
  EXPECT_EQ(Reader().ParseLineForTest("Mask: * 2:450/# * * * *"), -1);
}

TEST_F(MaskLineTest, PrintWritesToTheCurrentLogLine) {
  Restart();
  ASSERT_EQ(Reader().ParseLineForTest("*Mask: * 2:450/* Sysop * * +p-k"), 0);
  testutil::LogCapture log;
  Log().Level(100) << "[";
  LastMask()->Print(Log());
  Log() << "]" << '\n';
  // The brackets show that Print neither begins a new line nor ends the current one; the caller
  // adds the line end.
  EXPECT_EQ(log.console, "[*Mask: \"*\" 2:450/* \"Sysop\" *:*/*.* \"*\" +p-k]\n");
}

}  // namespace

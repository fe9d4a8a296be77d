/*
 * Drives the configuration reader with the program's keyword table and checks both the settings a
 * text leaves and the exact report of an error. Short cases go through ParseLineForTest, which
 * needs no file; cases about line numbers, includes and line ends write real files and go through
 * ReadConfig. Settings and reader are global, so a loop that parses lines through them calls
 * ResetAllState before each case, and clears the captured console text where it compares a whole
 * report.
 */
#include "core/config_reader.h"

#include <cstdlib>

#include "app/keywords.h"
#include "app/state.h"
#include "core/log_stream.h"
#include "core/settings.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::BravikTest;
using testutil::LogCapture;
using testutil::WriteFile;

class ConfigReaderTest : public BravikTest {
 protected:
  // Reads a configuration file made of `text` from the temporary directory.
  int ReadText(const std::string& text, const std::string& name = "main.cfg") {
    WriteFile(tmp.Path(name), text);
    // ReadConfig does not record the path itself, and ConfigError takes the file name from here,
    // so without this call a report would not name the file.
    Reader().setConfigPath(tmp.Path(name));
    return Reader().ReadConfig(tmp.Path(name), KeywordTable());
  }
  // Builds the three lines that ConfigError logs. The column is the reader's cursor, which stands
  // behind the last word read and the blanks after it: "Frobnicate yes" gives 10 + 1 = 11. Padding
  // here is spaces only, while ConfigError keeps tabs, so a case must not have a tab before the
  // caret.
  std::string Report(const std::string& file, unsigned line, const std::string& text, size_t column,
                     const std::string& message) {
    return "Error in '" + file + "' Line: " + std::to_string(line) + "\n" + text + "\n" + std::string(column, ' ') +
           "^ " + message + "\n";
  }
  LogCapture log;
};

// Lines that parse, with the settings they leave.
TEST_F(ConfigReaderTest, AcceptedLines) {
  struct Case {
    const char* line;
    const char* sysop;
    bool useOwnZone;
    // -1 is the level after a reset, so it means that no LogLevel: took effect.
    int logLevel;
  } cases[] = {
      {"sysopname: Ann", "Ann", false, -1},                          // any letter case
      {"UseOwnZone SysopName: Bob", "Bob", true, -1},                // two keywords on one line
      {"SysopName: \"Ann  Lee\" UseOwnZone", "Ann  Lee", true, -1},  // quotes keep inner spaces
      {"SysopName: \"Ann Lee", "Ann Lee", false, -1},                // unterminated quote runs to the end
      {"SysopName: Ann \\ UseOwnZone", "Ann", false, -1},            // line comment
      {"\\ SysopName: Ann", "", false, -1},
      {"( SysopName: Ann ) LogLevel: 3", "", false, -1},  // ")" on the same line does not close
      {"   \t  ", "", false, -1},
      {"LogLevel:\t4\tUseOwnZone", "", true, 4},
  };
  for (const Case& c : cases) {
    // The row starting with "(" leaves a block comment open. If that survived into the later rows,
    // they would be skipped as comment text and "LogLevel:\t4" would set nothing.
    ResetAllState();
    EXPECT_EQ(Reader().ParseLineForTest(c.line), 0) << c.line << "\n" << log.console;
    EXPECT_EQ(Cfg().sysopName, c.sysop) << c.line;
    EXPECT_EQ(Cfg().useOwnZone, c.useOwnZone) << c.line;
    EXPECT_EQ(LogLevel(), c.logLevel) << c.line;
  }
}

// The whole report, caret column included.
TEST_F(ConfigReaderTest, ErrorReports) {
  struct Case {
    const char* line;
    size_t column;
    const char* message;
  } cases[] = {
      {"Frobnicate yes", 11, "Unknown configuration word."},
      {"LogLevel : 3", 9, "Unknown configuration word."},         // space before the colon
      {"LogLevel 3", 9, "Unknown configuration word."},           // no colon
      {"SysopName: Ann Lee", 18, "Unknown configuration word."},  // unquoted second word
      {"UseOwnZone\\ x", 12, "Unknown configuration word."},      // a glued backslash is part of the word
      {"UseOwnZone UseOwnZone", 21, "UseOwnZone already set."},
      {"SysopName:", 10, "Missed parameter: Sysop name."},
      {"LogLevel: x3", 12, "Parameter must be a number between 0 and 65535."},
  };
  for (const Case& c : cases) {
    ResetAllState();
    // The comparison below takes in everything captured, so the report of the row before must be
    // gone.
    log.console.clear();
    EXPECT_EQ(Reader().ParseLineForTest(c.line, "x.cfg"), -1) << c.line;
    EXPECT_EQ(log.console, Report("x.cfg", 1, c.line, c.column, c.message)) << c.line;
  }
}

TEST_F(ConfigReaderTest, BlockCommentEndsAtFirstParenOnALaterLine) {
  ASSERT_EQ(ReadText("( comment starts\nSysopName: Ann\nstill ( comment\nmore ) LogLevel: 7\nUseOwnZone\n"), 0)
      << log.console;
  EXPECT_EQ(Cfg().sysopName, "");
  EXPECT_EQ(LogLevel(), 7);
  EXPECT_TRUE(Cfg().useOwnZone);
}

TEST_F(ConfigReaderTest, PercentReferences) {
  setenv("BRAVIK_TEST_NAME", "Ann", 1);
  // The name must be unset and also hold letters beyond A to F; otherwise the reference would give
  // a variable's value or a character instead of nothing.
  unsetenv("BRAVIK_UNSET_WORD");
  struct Case {
    const char* param;
    const char* expected;
  } cases[] = {
      {"%BRAVIK_TEST_NAME%", "Ann"},
      {"\"Dear %BRAVIK_TEST_NAME%!\"", "Dear Ann!"},  // inside quotes too
      {"a%BRAVIK_UNSET_WORD%b", "ab"},                // unset, not hexadecimal: nothing
      {"x%20%y", "x y"},                              // hexadecimal: one character
      {"%22%quoted%22%", "\"quoted\""},
      {"%22quoted%22", "22"},  // the name is "22quoted"
      {"%1%41%",
       "\x01"
       "41%"},
      {"100%%", "100%"},
      {"50%x", "50%x"},  // no second percent sign
      {"50%", "50%"},
      {"a%0%b", "a"},  // code 0 ends the text
  };
  // The expected text for "%1%41%" is written as two literals because a C++ hexadecimal escape
  // takes every hex digit that follows, so "\x0141%" would not be byte 1 followed by "41%".
  for (const Case& c : cases) {
    ResetAllState();
    std::string line = std::string("SysopName: ") + c.param;
    ASSERT_EQ(Reader().ParseLineForTest(line), 0) << line << log.console;
    EXPECT_EQ(Cfg().sysopName, c.expected) << line;
  }
}

TEST_F(ConfigReaderTest, LongExpansionIsCut) {
  setenv("BRAVIK_TEST_LONG", std::string(900, 'x').c_str(), 1);
  // The two percent signs in the middle are not an escaped one: the first closes the first
  // reference and the second opens the next. The 900 + 900 = 1800 characters are then cut to 1023.
  ASSERT_EQ(Reader().ParseLineForTest("SysopName: %BRAVIK_TEST_LONG%%BRAVIK_TEST_LONG%"), 0);
  EXPECT_EQ(Cfg().sysopName, std::string(ConfigReader::kMaxParameter, 'x'));
}

TEST_F(ConfigReaderTest, Numbers) {
  struct Case {
    const char* word;
    long n16;
    long long n;
    // The codes differ from the other two columns: here -1 is a star, and -2 covers an empty word,
    // a non-number and a value too large.
    long mask;
  } cases[] = {
      {"", -3, -3, -2},
      {"0", 0, 0, 0},
      {"65535", 65535, 65535, 65535},
      {"65536", -2, 65536, 65536},
      {"4294967295", -2, 4294967295LL, -2},
      {"4294967296", -2, -2, -2},
      {"99999999999999999999999", -2, -2, -2},
      {"12a", -1, -1, -2},
      {"-1", -1, -1, -2},
      {"*", -1, -1, -1},
      {"*abc", -1, -1, -1},
      {"!5", -1, -1, 0x8000005},
      {"134217727", -2, 134217727, 134217727},  // 0x7FFFFFF
      {"134217728", -2, 134217728, -2},         // would reach the negation bit
      {"!", -1, -1, -2},
  };
  for (const Case& c : cases) {
    ConfigReader r;
    // The extra word shows where reading stopped; the empty case gets an empty line, since " next"
    // would be read as the word itself.
    std::string line = *c.word ? std::string(c.word) + " next" : "";
    r.SetLineForTest(line);
    EXPECT_EQ(r.GetNumber16(), c.n16) << c.word;
    // Each read moves the cursor past its word, so the line is set again before the next one.
    r.SetLineForTest(line);
    EXPECT_EQ(r.GetNumber(), c.n) << c.word;
    r.SetLineForTest(line);
    EXPECT_EQ(r.GetMaskNumber(), c.mask) << c.word;
    if (*c.word) {
      EXPECT_EQ(r.GetToken(), "next") << c.word;  // exactly one word consumed
    }
  }
}

TEST_F(ConfigReaderTest, ErrorInIncludedFileNamesThatFileAndLine) {
  std::string inc = tmp.Path("inc.cfg");
  WriteFile(inc, "UseOwnZone\n\n  Bogus word\n");
  ASSERT_EQ(ReadText("SysopName: Ann\nInclude: " + inc + "\n"), -1);
  // The caret column is 2 blanks + 5 letters + 1 blank = 8. Comparing the whole console text also
  // shows that the Include: line of the main file adds no second report.
  EXPECT_EQ(log.console, Report(inc, 3, "  Bogus word", 8, "Unknown configuration word."));
  // A failed read does not undo the lines accepted before the error.
  EXPECT_TRUE(Cfg().useOwnZone);
}

TEST_F(ConfigReaderTest, IncludeReturnsToTheWordsBehindIt) {
  std::string inc = tmp.Path("inc.cfg");
  WriteFile(inc, "SysopName: Ann\n( open comment\n");
  // The block comment opened in the included file goes on here.
  ASSERT_EQ(ReadText("Include: " + inc + " UseOwnZone\nLogLevel: 3\nend ) ForceINTL\nBogus\n"), -1);
  EXPECT_EQ(Cfg().sysopName, "Ann");
  EXPECT_TRUE(Cfg().useOwnZone);
  EXPECT_EQ(LogLevel(), -1);
  EXPECT_TRUE(Cfg().forceIntl);
  EXPECT_EQ(log.console, Report(tmp.Path("main.cfg"), 4, "Bogus", 5, "Unknown configuration word."));
}

TEST_F(ConfigReaderTest, IncludeErrors) {
  struct Case {
    std::string line;
    size_t column;
    const char* message;
  } cases[] = {
      {"Include:", 8, "Missed parameter: Include file name."},
      {"Include: " + tmp.Path("missing.cfg"), 9 + tmp.Path("missing.cfg").size(), "File is not exists."},
      {"Include: " + tmp.Path("main.cfg"), 9 + tmp.Path("main.cfg").size(), "Include file is already being read."},
  };
  for (const Case& c : cases) {
    ResetAllState();
    log.console.clear();
    // ReadText writes the case into main.cfg, so the last row makes that file include itself.
    ASSERT_EQ(ReadText(c.line + "\n"), -1) << c.line;
    EXPECT_EQ(log.console, Report(tmp.Path("main.cfg"), 1, c.line, c.column, c.message));
  }
}

TEST_F(ConfigReaderTest, IncludeCycleThroughAnotherFileIsRefused) {
  std::string a = tmp.Path("a.cfg"), b = tmp.Path("b.cfg");
  WriteFile(a, "Include: " + b + "\n");
  WriteFile(b, "UseOwnZone\nInclude: " + a + "\n");
  Reader().setConfigPath(a);
  ASSERT_EQ(Reader().ReadConfig(a, KeywordTable()), -1);
  std::string line = "Include: " + a;
  EXPECT_EQ(log.console, Report(b, 2, line, line.size(), "Include file is already being read."));
}

TEST_F(ConfigReaderTest, DosLineEndsReadLikeUnixOnes) {
  // The reader does not treat a carriage return as a blank, so one left in the line would make
  // "UseOwnZone\r" an unknown word and the third line an error instead of an empty one.
  ASSERT_EQ(ReadText("SysopName: \"Ann Lee\"\r\nUseOwnZone\r\n\r\nLogLevel: 3\r\nBogus\r\n"), -1);
  EXPECT_EQ(Cfg().sysopName, "Ann Lee");
  EXPECT_TRUE(Cfg().useOwnZone);
  EXPECT_EQ(LogLevel(), 3);
  EXPECT_EQ(log.console, Report(tmp.Path("main.cfg"), 5, "Bogus", 5, "Unknown configuration word."));
}

// A line is read in pieces of at most 1023 characters; each piece counts.
TEST_F(ConfigReaderTest, LongLinesAreSplit) {
  std::string name(1022 - 11, 'n');  // "SysopName: " + name = 1022 characters
  ASSERT_EQ(ReadText("SysopName: " + name + "\nBogus\n"), -1);
  EXPECT_EQ(Cfg().sysopName, name);
  // The line number counts pieces read, so the place where Bogus is reported tells how many pieces
  // the long line took.
  EXPECT_NE(log.console.find("Line: 2\n"), std::string::npos) << log.console;

  ResetAllState();
  log.console.clear();
  name += 'n';  // 1023 characters: the line feed alone is the next (empty) line
  ASSERT_EQ(ReadText("SysopName: " + name + "\nBogus\n"), -1);
  EXPECT_EQ(Cfg().sysopName, name);
  EXPECT_NE(log.console.find("Line: 3\n"), std::string::npos) << log.console;

  ResetAllState();
  log.console.clear();
  // The first 1023 characters are the keyword and the name of 1012; UseOwnZone starts the second
  // piece and so is read as a keyword.
  ASSERT_EQ(ReadText("SysopName: " + name + "UseOwnZone\n"), 0) << log.console;
  EXPECT_TRUE(Cfg().useOwnZone);  // the rest of the line was read as a line of its own
}

TEST_F(ConfigReaderTest, UnreadableFileIsReportedOnTheErrorStream) {
  std::string missing = tmp.Path("none.cfg");
  EXPECT_EQ(Reader().ReadConfig(missing, KeywordTable()), -1);
  EXPECT_EQ(log.error, "Unable to open configuration file '" + missing + "': No such file or directory\n");
  log.error.clear();
  EXPECT_EQ(Reader().ReadConfig(tmp.path(), KeywordTable()), -1);  // a directory is not a configuration file
  // The directory error gets fixed wording instead of the system's message, which the missing file
  // above shows.
  EXPECT_EQ(log.error, "Unable to open configuration file '" + tmp.path() + "': not a regular file\n");
}

TEST(HidePasswordsTest, WordBehindPasswordKeywordIsStarred) {
  EXPECT_EQ(HidePasswords("Password: secret 2:5020/1"), "Password: ****** 2:5020/1");
  EXPECT_EQ(HidePasswords("password:\t\"ab cd\" 2:5020/1 Password: x"), "password:\t\"*****\" 2:5020/1 Password: *");
  // Hiding goes by the word alone, not by its role: Password: is the parameter of SysopName: here,
  // yet the word behind it is still starred.
  EXPECT_EQ(HidePasswords("SysopName: Password: UseOwnZone"), "SysopName: Password: **********");
  EXPECT_EQ(HidePasswords("Password:"), "Password:");
}

TEST_F(ConfigReaderTest, ErrorEchoHidesPassword) {
  ASSERT_EQ(Reader().ParseLineForTest("UseOwnZone Password: secret", "p.cfg"), -1);
  EXPECT_EQ(log.console,
            Report("p.cfg", 1, "UseOwnZone Password: secret", 27, "Invalid addres.").replace(46, 6, "******"));
}

}  // namespace

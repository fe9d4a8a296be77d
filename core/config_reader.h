// The configuration reader: one text file and its includes, read line by
// line, split into words; each leading word is looked up in the keyword
// table and its handler pulls its own parameters through the operations
// below.
#ifndef BRAVIK_CORE_CONFIG_READER_H_
#define BRAVIK_CORE_CONFIG_READER_H_

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FTNAddr;
struct ScanDirLimits;
class ScanDir;

// Where the lines read so far have put their records, so that later lines
// add to them: the ScanDir that the next mask, action or limit line belongs
// to and the special ScanDirs that a Route action runs. The records belong
// to the ScanDir list; the reader only points at them while it reads.
struct ParsePlace {
  ScanDir* scanDir = nullptr;       // made by the last ScanDir: line
  ScanDir* beforeRoute = nullptr;   // the last @BeforeRoute read so far
  ScanDir* afterRoute = nullptr;    // the last @AfterRoute read so far
  ScanDirLimits* limits = nullptr;  // limits of scanDir, nullptr before the first ScanDir:
};

// A keyword handler: takes no arguments, reads its parameters through the
// reader, returns 0, or -1 after reporting with ConfigError.
using KeywordHandler = int (*)();

// One row of a keyword table: the word (with its colon where it takes
// parameters) and its handler. The program's table is in app/keywords.cc;
// the reader looks words up in the table it is given, in row order.
struct KeywordRow {
  const char* keyword;
  KeywordHandler handler;
};
using KeywordRows = std::span<const KeywordRow>;

// The handler of the first row whose keyword equals the word, compared
// without regard to the case of A to Z; nullptr when no row matches.
KeywordHandler FindKeyword(KeywordRows rows, std::string_view word);

class ConfigReader {
 public:
  // Reads the file with the words of `keywords`: 0 ok, -1 failed. The table
  // stays the reader's for its includes and for ParseLineForTest.
  int ReadConfig(const std::string& path, KeywordRows keywords);  // 0 ok, -1 failed
  int ParseConfigLine();                                          // 0 ok, -1 failed

  // Raw word up to a delimiter (no quotes, no expansion). Blanks are spaces
  // and tabs. With blanks among the delimiters a lone "\" word gives an
  // empty word and stays for the line loop: it ends the parameters.
  const std::string& GetToken(std::string_view delims = " \t");
  // One word honouring double quotes, with % references expanded.
  const std::string& GetParameter();
  long GetNumber16();  // 0..65535, -3 empty, -1 not a number, -2 above 65535
  // value, -3 empty, -1 not a number, -2 above 4294967295 (does not fit 32 bits)
  long long GetNumber();
  // value, -1 star, -2 empty, not a number or above 0x7FFFFFF (the value
  // would reach the negation bit); '!' sets 0x8000000
  long GetMaskNumber();
  // A parameter parsed as an FTN address or mask (parts unset when empty);
  // defined with the address parser in address/.
  const FTNAddr& GetAddress();
  // The three-line report at level 100: "Error in '<file>' Line: <n>", the
  // line (packet passwords hidden, tabs as spaces), and the caret under the
  // cursor; the run's failure "<file>:<n>: <said>" (`said` defaults to the
  // message without its full stop).
  void ConfigError(std::string_view message, std::string_view said = {});
  // --check: a line that fails is reported and the reading goes on with the
  // next one (ReadConfig still returns -1).
  void KeepGoing(bool on) { keepGoing_ = on; }
  bool keepingGoing() const { return keepGoing_; }
  // Every file read so far: the main file and its includes.
  const std::vector<std::string>& filesRead() const { return filesRead_; }

  // The comment keywords: "\" ends the line, "(" also opens the block
  // comment that the first ")" of a later line closes.
  void SkipRestOfLine() { cursor_ = line_.size(); }
  void OpenBlockComment() {
    blockComment_ = true;
    SkipRestOfLine();
  }

  // Where the next records go (see ParsePlace).
  ParsePlace& place() { return place_; }

  // Reader state that handlers and tests may look at.
  const std::string& configPath() const { return configPath_; }
  void setConfigPath(const std::string& p) { configPath_ = p; }
  unsigned lineNumber() const { return lineNumber_; }
  const std::string& line() const { return line_; }
  size_t cursor() const { return cursor_; }
  // Handlers that read the line character by character (the flag field of a
  // mask) move the cursor themselves.
  void setCursor(size_t c) { cursor_ = c < line_.size() ? c : line_.size(); }
  // The table that ReadConfig and ParseConfigLine look words up in (kept
  // by Reset: it is the program's wiring, not state of a reading).
  void UseKeywords(KeywordRows keywords) { keywords_ = keywords; }
  // Parses one line of text as if it were line 1 of a file named `path`
  // (tests).
  int ParseLineForTest(std::string_view text, const std::string& path = "test.cfg");
  // Makes text the current line with the cursor at its start, without
  // parsing it (tests of the reading operations).
  void SetLineForTest(std::string_view text) {
    line_ = std::string(text);
    cursor_ = 0;
    lineNumber_ = 1;
  }

  static constexpr size_t kMaxLine = 1023;       // characters of one line read
  static constexpr size_t kMaxParameter = 1023;  // characters of an expanded parameter
  static constexpr int kMaxIncludeDepth = 32;

  void Reset();

 private:
  friend int IncludeHandler();
  int ReadFile(const std::string& path);
  // The cursor stands at a lone "\" word.
  bool AtLineComment() const;
  KeywordRows keywords_;
  ParsePlace place_;
  std::string configPath_;
  std::string line_;
  size_t cursor_ = 0;
  unsigned lineNumber_ = 0;
  bool blockComment_ = false;
  std::string word_;
  std::string param_;
  int includeDepth_ = 0;
  bool keepGoing_ = false;
  std::vector<std::string> filesRead_;
  // Device and inode of every file being read (the main file and the open
  // includes), to refuse an include of a file that is already being read.
  std::vector<std::pair<dev_t, ino_t>> openFiles_;
};

// The handlers of the reader's own keywords (rows of the keyword table).
int IncludeHandler();       // Include:
int LineCommentHandler();   // "\"
int BlockCommentHandler();  // "("

// The line as a configuration error shows it: the word behind every
// "Password:" keyword is replaced by asterisks of the same length, so that
// packet passwords do not reach the console or the log and the caret keeps
// its column.
std::string HidePasswords(std::string_view line);

// The global reader.
ConfigReader& Reader();
// A reader that has read nothing and knows no keywords (ResetAllState).
void ResetReader();

// The out-of-memory stop: logs "Internal Error. Out of memory." at level 100
// and ends the process with status -1 when p is null.
void CheckAlloc(const void* p);

#endif  // BRAVIK_CORE_CONFIG_READER_H_

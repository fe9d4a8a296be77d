// The configuration reader: one text file and its includes, read line by
// line, split into words; each leading word is looked up in the keyword
// table and its handler pulls its own parameters through the operations
// below.
#ifndef BRAVIK_CORE_CONFIG_READER_H_
#define BRAVIK_CORE_CONFIG_READER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FTNAddr;

// A keyword handler: takes no arguments, reads its parameters through the
// reader, returns 0, or -1 after reporting with ConfigError.
using KeywordHandler = int (*)();

class ConfigReader {
 public:
  int ReadConfig(const std::string& path);  // 0 ok, -1 failed
  int ParseConfigLine();                    // 0 ok, -1 failed

  // Raw word up to a delimiter (no quotes, no expansion).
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
  // line (packet passwords hidden), and the caret under the cursor.
  void ConfigError(std::string_view message);

  // The comment keywords: "\" ends the line, "(" also opens the block
  // comment that the first ")" of a later line closes.
  void SkipRestOfLine() { cursor_ = line_.size(); }
  void OpenBlockComment() {
    blockComment_ = true;
    SkipRestOfLine();
  }

  // Reader state that handlers and tests may look at.
  const std::string& configPath() const { return configPath_; }
  void setConfigPath(const std::string& p) { configPath_ = p; }
  unsigned lineNumber() const { return lineNumber_; }
  const std::string& line() const { return line_; }
  size_t cursor() const { return cursor_; }
  // Handlers that read the line character by character (the flag field of a
  // mask) move the cursor themselves.
  void setCursor(size_t c) { cursor_ = c < line_.size() ? c : line_.size(); }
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
  std::string configPath_;
  std::string line_;
  size_t cursor_ = 0;
  unsigned lineNumber_ = 0;
  bool blockComment_ = false;
  std::string word_;
  std::string param_;
  int includeDepth_ = 0;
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

// The out-of-memory stop: logs "Internal Error. Out of memory." at level 100
// and ends the process with status -1 when p is null.
void CheckAlloc(const void* p);

#endif  // BRAVIK_CORE_CONFIG_READER_H_

// The configuration reader: one text file and its includes, read line by
// line, split into words; each leading word is looked up in the keyword
// table and its handler pulls its own parameters through the operations
// below.
#ifndef BRAVIK_CORE_CONFIG_READER_H_
#define BRAVIK_CORE_CONFIG_READER_H_

#include <cstdint>
#include <string>
#include <string_view>

struct FTNAddr;

// A keyword handler: takes no arguments, reads its parameters through the
// reader, returns 0, or -1 after reporting with ConfigError.
using KeywordHandler = int (*)();

class ConfigReader {
 public:
  int ReadConfig(const std::string& path);  // 0 ok, -1 failed
  int ParseConfigLine();                     // 0 ok, -1 failed

  // Raw word up to a delimiter (no quotes, no expansion).
  const std::string& GetToken(std::string_view delims = " \t");
  // One word honouring double quotes, with % references expanded.
  const std::string& GetParameter();
  long GetNumber16();      // 0..65535, -3 empty, -1 not a number, -2 above 65535
  long long GetNumber();   // value, -3 empty, -1 not a number
  long GetMaskNumber();    // value, -1 star, -2 empty or not a number; '!' sets 0x8000000
  const FTNAddr& GetAddress();
  void ConfigError(std::string_view message);

  // Reader state that handlers and tests may look at.
  const std::string& configPath() const { return configPath_; }
  void setConfigPath(const std::string& p) { configPath_ = p; }
  unsigned lineNumber() const { return lineNumber_; }
  const std::string& line() const { return line_; }
  size_t cursor() const { return cursor_; }
  // Parses one line of text as if it were line 1 of a file named `path`
  // (tests).
  int ParseLineForTest(std::string_view text, const std::string& path = "test.cfg");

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
};

// The global reader.
ConfigReader& Reader();

// The out-of-memory stop: logs "Internal Error. Out of memory." at level 100
// and ends the process with status -1 when p is null.
void CheckAlloc(const void* p);

#endif  // BRAVIK_CORE_CONFIG_READER_H_

// The configuration reader: lines, words, parameters, numbers, the error
// report, Include: and the comment keywords.
#include "core/config_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "core/ascii.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/settings.h"
#include "core/sys_error.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Value of a word made only of decimal digits, capped just above `limit`;
// false when the word holds anything else.
bool DecimalValue(std::string_view word, unsigned long long limit, unsigned long long& value) {
  value = 0;
  for (char c : word) {
    if (!IsDigit(c)) return false;
    if (value <= limit) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// Appends the expansion of one %...% reference: the environment variable,
// else the character of a hexadecimal name (its low eight bits), else
// nothing.
void ExpandReference(std::string_view name, std::string& out) {
  std::string value;
  if (platform::GetEnv(std::string(name), value)) {
    out += value;
    return;
  }
  for (char c : name) {
    if (!IsHex(c)) return;
  }
  unsigned code = 0;
  for (char c : name) code = ((code << 4) | static_cast<unsigned>(HexValue(c))) & 0xFF;
  out.push_back(static_cast<char>(code));
}

}  // namespace

ConfigReader& Reader() {
  static ConfigReader* reader = new ConfigReader;
  return *reader;
}

void ConfigReader::Reset() { *this = ConfigReader(); }

KeywordHandler FindKeyword(KeywordRows rows, std::string_view word) {
  for (const KeywordRow& row : rows) {
    if (EqualNoCase(word, row.keyword)) return row.handler;
  }
  return nullptr;
}

// ---- Reading files ------------------------------------------------------------

int ConfigReader::ReadConfig(const std::string& path, KeywordRows keywords) {
  keywords_ = keywords;
  return ReadFile(path);
}

int ConfigReader::ReadFile(const std::string& path) {
  std::string name = platform::NormalizePath(path);
  platform::TextReader in;
  errno = 0;
  if (!platform::IsReadable(name) || !in.Open(name)) {
    // A FIFO or a device would hold the start-up for ever: only regular
    // files are read.
    const bool irregular = errno == EINVAL || errno == EISDIR;
    const std::string error = "Unable to open configuration file '" + name + "'" +
                              (irregular ? std::string(": not a regular file") : Because(errno));
    Log().WriteError(error + "\n");
    MarkFailure(error);
    return -1;
  }
  platform::FileInfo info = platform::Stat(name);
  openFiles_.emplace_back(info.dev, info.ino);
  filesRead_.push_back(name);
  int result = 0;
  lineNumber_ = 0;
  for (;;) {
    ++lineNumber_;
    if (!in.ReadLine(line_, kMaxLine)) break;
    if (ParseConfigLine() != 0) {
      result = -1;
      if (!keepGoing_) break;  // the first error ends the reading, but for --check
    }
  }
  if (in.Error()) {
    Log().WriteError("Error reading configuration file '" + name + "'\n");
    MarkFailure("Error reading configuration file '" + name + "'");
    result = -1;
  }
  openFiles_.pop_back();
  return result;
}

int ConfigReader::ParseConfigLine() {
  if (line_.empty()) return 0;
  cursor_ = 0;
  if (blockComment_) {
    size_t close = line_.find(')');
    if (close == std::string::npos) return 0;
    cursor_ = close + 1;
    blockComment_ = false;
  }
  for (;;) {
    const std::string& word = GetToken();
    if (word.empty()) return 0;
    KeywordHandler handler = FindKeyword(keywords_, word);
    if (handler == nullptr) {
      ConfigError("Unknown configuration word.", "Unknown configuration word '" + word + "'");
      return -1;
    }
    if (handler() != 0) return -1;
  }
}

int ConfigReader::ParseLineForTest(std::string_view text, const std::string& path) {
  configPath_ = path;
  line_ = std::string(text.substr(0, kMaxLine));
  lineNumber_ = 1;
  return ParseConfigLine();
}

// ---- Words ----------------------------------------------------------------------

bool ConfigReader::AtLineComment() const {
  return cursor_ < line_.size() && line_[cursor_] == '\\' &&
         (cursor_ + 1 == line_.size() || IsBlank(line_[cursor_ + 1]));
}

const std::string& ConfigReader::GetToken(std::string_view delims) {
  word_.clear();
  while (cursor_ < line_.size() && IsBlank(line_[cursor_])) ++cursor_;
  // A lone backslash ends the parameters of every line: it is the comment
  // keyword, which the line loop then reads. Inside quotes it is text.
  if (delims.find(' ') != std::string_view::npos && AtLineComment()) return word_;
  while (cursor_ < line_.size() && delims.find(line_[cursor_]) == std::string_view::npos) {
    word_.push_back(line_[cursor_++]);
  }
  while (cursor_ < line_.size() && delims.find(line_[cursor_]) != std::string_view::npos) ++cursor_;
  while (cursor_ < line_.size() && IsBlank(line_[cursor_])) ++cursor_;
  return word_;
}

const std::string& ConfigReader::GetParameter() {
  std::string raw;
  if (cursor_ < line_.size() && line_[cursor_] == '"') {
    ++cursor_;
    raw = GetToken("\"");
  } else {
    raw = GetToken();
  }
  // Expansion after the quotes are resolved. The result is cut at the
  // capacity of the parameter; a character code 0 ends it, as it ends a C
  // string.
  param_.clear();
  for (size_t i = 0; i < raw.size() && param_.size() < kMaxParameter; ++i) {
    if (raw[i] != '%') {
      param_.push_back(raw[i]);
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '%') {
      param_.push_back('%');
      ++i;
      continue;
    }
    size_t close = raw.find('%', i + 1);
    if (close == std::string::npos) {
      param_.append(raw, i, 2);  // the percent sign and the character behind it
      ++i;
      continue;
    }
    ExpandReference(std::string_view(raw).substr(i + 1, close - i - 1), param_);
    i = close;
  }
  size_t nul = param_.find('\0');
  if (nul != std::string::npos) param_.resize(nul);
  if (param_.size() > kMaxParameter) param_.resize(kMaxParameter);
  return param_;
}

long ConfigReader::GetNumber16() {
  const std::string& w = GetToken();
  if (w.empty()) return -3;
  unsigned long long v;
  if (!DecimalValue(w, 65535, v)) return -1;
  return v > 65535 ? -2 : static_cast<long>(v);
}

long long ConfigReader::GetNumber() {
  const std::string& w = GetToken();
  if (w.empty()) return -3;
  unsigned long long v;
  if (!DecimalValue(w, 0xFFFFFFFFULL, v)) return -1;
  return v > 0xFFFFFFFFULL ? -2 : static_cast<long long>(v);
}

long ConfigReader::GetMaskNumber() {
  constexpr unsigned long kNegated = 0x8000000;
  const std::string& w = GetToken();
  if (!w.empty() && w[0] == '*') return -1;
  std::string_view digits = w;
  bool negated = !digits.empty() && digits[0] == '!';
  if (negated) digits.remove_prefix(1);
  unsigned long long v;
  if (digits.empty() || !DecimalValue(digits, kNegated - 1, v) || v > kNegated - 1) return -2;
  return static_cast<long>(negated ? (v | kNegated) : v);
}

// ---- Errors -------------------------------------------------------------------

std::string HidePasswords(std::string_view line) {
  std::string out(line);
  size_t i = 0;
  bool hideNext = false;
  while (i < out.size()) {
    while (i < out.size() && IsBlank(out[i])) ++i;
    if (i >= out.size()) break;
    size_t start = i;
    if (hideNext && out[i] == '"') {
      ++start;
      size_t close = out.find('"', start);
      i = close == std::string::npos ? out.size() : close;
      for (size_t k = start; k < i; ++k) out[k] = '*';
      if (i < out.size()) ++i;
      hideNext = false;
      continue;
    }
    while (i < out.size() && !IsBlank(out[i])) ++i;
    if (hideNext) {
      for (size_t k = start; k < i; ++k) out[k] = '*';
      hideNext = false;
    } else {
      hideNext = EqualNoCase(std::string_view(out).substr(start, i - start), "Password:");
    }
  }
  return out;
}

namespace {

// The text with its tabs turned into the spaces up to the next column of
// eight, as a terminal shows it (the log shows no tab as it is).
std::string ExpandTabs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t') {
      out.push_back(c);
      continue;
    }
    do out.push_back(' ');
    while (out.size() % 8 != 0);
  }
  return out;
}

}  // namespace

void ConfigReader::ConfigError(std::string_view message, std::string_view said) {
  Log().Level(100) << "Error in '" << configPath_ << "' Line: " << lineNumber_ << '\n';
  Log().Level(100) << ExpandTabs(HidePasswords(line_)) << '\n';
  // Spaces up to the column of the cursor, so that the caret stands under
  // the place.
  const std::string pad(ExpandTabs(std::string_view(line_).substr(0, cursor_)).size(), ' ');
  Log().Level(100) << pad << "^ " << message << '\n';
  if (said.empty()) {
    said = message;
    if (!said.empty() && said.back() == '.') said.remove_suffix(1);
  }
  const std::string error = configPath_ + ":" + std::to_string(lineNumber_) + ": " + std::string(said);
  if (keepGoing_) Log().Level(200) << "  PROBLEM  " << error << '\n';
  MarkFailure(error);
}

// ---- Reader keywords ------------------------------------------------------------

int IncludeHandler() {
  ConfigReader& r = Reader();
  std::string name = platform::NormalizePath(r.GetParameter());
  if (name.empty()) {
    r.ConfigError("Missed parameter: Include file name.");
    return -1;
  }
  errno = 0;
  if (!platform::IsReadable(name)) {
    r.ConfigError("File is not exists.", "Include file '" + name + "'" + Because(errno != 0 ? errno : ENOENT));
    return -1;
  }
  platform::FileInfo info = platform::Stat(name);
  // A FIFO or a device would hold the start-up for ever.
  if (!S_ISREG(info.mode)) {
    r.ConfigError("Include file is not a regular file.");
    return -1;
  }
  for (const auto& open : r.openFiles_) {
    if (open.first == info.dev && open.second == info.ino) {
      r.ConfigError("Include file is already being read.");
      return -1;
    }
  }
  if (r.includeDepth_ >= ConfigReader::kMaxIncludeDepth) {
    r.ConfigError("Too many nested Include: files.");
    return -1;
  }
  // The block comment flag is not saved: a "(" comment left open in the
  // included file goes on in this one.
  std::string savedLine = r.line_;
  std::string savedPath = r.configPath_;
  size_t savedCursor = r.cursor_;
  unsigned savedLineNumber = r.lineNumber_;
  r.configPath_ = name;
  ++r.includeDepth_;
  int result = r.ReadFile(name);
  --r.includeDepth_;
  // Reported with the included file's name and line; start-up ends, unless
  // the reading goes on (--check).
  if (result != 0 && !r.keepGoing_) return -1;
  r.line_ = std::move(savedLine);
  r.configPath_ = std::move(savedPath);
  r.cursor_ = savedCursor;
  r.lineNumber_ = savedLineNumber;
  return result;
}

int LineCommentHandler() {
  Reader().SkipRestOfLine();
  return 0;
}

int BlockCommentHandler() {
  Reader().OpenBlockComment();
  return 0;
}

// ---- Memory --------------------------------------------------------------------

void CheckAlloc(const void* p) {
  if (p != nullptr) return;
  Log().Level(100) << "Internal Error. Out of memory." << '\n';
  std::exit(-1);
}

void ResetReader() { Reader().Reset(); }

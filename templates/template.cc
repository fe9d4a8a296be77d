#include "templates/template.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "templates/macros.h"

namespace {

// A template line is read in pieces of at most this many characters.
constexpr size_t kMaxTemplateLine = 1023;
constexpr size_t kGrowStep = 4096;

bool IsRegularFile(const std::string& path) {
  const platform::FileInfo info = platform::Stat(path);
  return info.exists && S_ISREG(info.mode);
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The whole template as a text-mode read gives it: a CR directly before an
// LF is dropped. False (errno set) when the file cannot be read.
bool ReadTemplateText(platform::File& f, std::string& out) {
  out.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = f.Read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  std::string text;
  text.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i)
    if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) text.push_back(out[i]);
  out.swap(text);
  return true;
}

}  // namespace

int Template::SetFile(const std::string& name) {
  if (!platform::IsReadable(name) || !IsRegularFile(name)) return 0;
  fileName_ = name;
  limits = CurrentScanDirLimits();
  return 1;
}

void Template::Reset() {
  text_.clear();
  text_.shrink_to_fit();
  capacity_ = 0;
}

void Template::Grow(size_t extra) {
  if (text_.size() + extra + 1 <= capacity_) return;
  while (text_.size() + extra + 1 > capacity_) capacity_ += kGrowStep;
  text_.reserve(capacity_);
}

void Template::Put(std::string_view s) {
  Grow(s.size());
  text_.append(s);
}

void Template::PutChar(char c) {
  Grow(1);
  // The string keeps its NUL behind the text; a NUL is never counted.
  if (c != '\0') text_.push_back(c);
}

void Template::PutField(std::string_view s) {
  Grow(s.size());
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    text_.push_back(u < 32 || u == 127 ? '?' : c);
  }
}

void Template::PutQuoted(std::string_view s) {
  Grow(s.size());
  for (char c : s) {
    const bool lineStart = text_.empty() || text_.back() == '\n' || text_.back() == '\r';
    text_.push_back(c == '\x01' && lineStart ? '@' : c);
  }
}

void Template::ExpandLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c != '@') {
      size_t next = line.find('@', i);
      if (next == std::string_view::npos) next = line.size();
      Put(line.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '@') {
      PutChar('@');
      i += 2;
      continue;
    }
    size_t end = i + 1;
    while (end < line.size() && IsLetter(line[end])) ++end;
    std::string_view name = line.substr(i + 1, end - i - 1);
    MacroFn fn = name.empty() ? nullptr : FindMacro(name);
    if (fn)
      fn(*this);
    else
      Put(line.substr(i, end - i));  // not a macro: stays as written
    i = end;
  }
  PutChar('\0');
}

int Template::Build() {
  if (fileName_.empty()) {
    Log().Level(100) << "Template file not set" << '\n';
    return 0;
  }
  if (!platform::IsReadable(fileName_)) {
    Log().Level(100) << "Template file '" << fileName_ << "' is not exists." << '\n';
    return 0;
  }
  platform::File f = platform::OpenRegular(fileName_);
  if (!f.IsOpen()) {
    Log().Level(100) << "Unable to open template file '" << fileName_ << "'"
                     << (errno == EINVAL || errno == EISDIR ? std::string(": not a regular file") : Because(errno))
                     << '\n';
    return 0;
  }
  std::string all;
  if (!ReadTemplateText(f, all)) {
    Log().Level(100) << "Error reading template file '" << fileName_ << "'" << Because(errno) << '\n';
    f.Close();
    return 0;
  }
  f.Close();
  // Lines as a line-oriented read gives them: up to and with the LF, and
  // longer lines in pieces; each piece is expanded by itself.
  std::string_view rest = all;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    size_t len = lf == std::string_view::npos ? rest.size() : lf + 1;
    if (len > kMaxTemplateLine) len = kMaxTemplateLine;
    ExpandLine(rest.substr(0, len));
    rest.remove_prefix(len);
  }
  PutChar('\0');
  for (char& ch : text_)
    if (ch == '\r') ch = '\n';
  return 1;
}

int Template::WriteToFile(const std::string& path, int mode) {
  // Never through a link: a planted link would make the text of a message
  // land in whatever file it points to.
  platform::File f = platform::OpenForWriting(path, mode == 2);
  if (!f.IsOpen()) {
    const char* why = errno == ELOOP                       ? ": it is a symbolic link, not followed"
                      : errno == EINVAL || errno == EISDIR ? ": not a regular file"
                                                           : "";
    Log().Level(100) << (mode == 2 ? "Unable to append to file '" : "Unable to create file '") << path << "'" << why
                     << '\n';
    return 0;
  }
  if (!f.Write(text_) || !f.Close()) {
    Log().Level(100) << "Unable to write to file '" << path << "'" << Because(errno) << '\n';
    return 0;
  }
  return 1;
}

std::string Template::MessageText() const {
  std::string s = text_;
  for (char& ch : s)
    if (ch == '\n') ch = '\r';
  return s;
}

void Template::ToBody(cMSG& m) const { m.SetBody(MessageText()); }

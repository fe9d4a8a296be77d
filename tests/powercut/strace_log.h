// The system calls of a traced run, read back from strace's log.
//
// The run is traced with `strace -f -qq -X raw -xx -s <big>`: every string
// argument comes as \xHH escapes, every flag and constant as a number, so
// that a line splits into the call's name, its arguments and its result
// without knowing how strace decodes each call. With -f a call of one
// thread may be cut by a line of another ("<unfinished ...>", later
// "<... name resumed>"); the two halves are joined and the call takes its
// place in the log where it returned. A close is taken where it began: the
// closing thread's close frees the descriptor before the main thread's next
// open can get the same number, and its line may come back after that open.
#ifndef BRAVIK_TESTS_POWERCUT_STRACE_LOG_H_
#define BRAVIK_TESTS_POWERCUT_STRACE_LOG_H_

#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace powercut {

struct Call {
  int pid = 0;
  std::string name;
  std::vector<std::string> args;  // the text of each argument, as strace wrote it
  long long ret = LLONG_MIN;      // LLONG_MIN: strace gave none ('?')
  size_t line = 0;                // in the log, for messages
};

namespace detail {

// Decodes the string that begins at arg[p] (its opening quote) onto out;
// the place after it, or npos when it does not end or was cut short.
inline size_t DecodeAt(std::string_view arg, size_t p, std::string* out) {
  for (++p; p < arg.size() && arg[p] != '"';) {
    if (arg[p] == '\\' && p + 3 < arg.size() && arg[p + 1] == 'x') {
      out->push_back(static_cast<char>(std::strtol(std::string(arg.substr(p + 2, 2)).c_str(), nullptr, 16)));
      p += 4;
    } else if (arg[p] == '\\' && p + 1 < arg.size()) {
      // Only -xx output is expected; the few other escapes strace knows.
      const char c = arg[p + 1];
      out->push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c);
      p += 2;
    } else {
      out->push_back(arg[p++]);
    }
  }
  if (p >= arg.size()) return std::string_view::npos;
  ++p;
  if (arg.substr(p).rfind("...", 0) == 0) return std::string_view::npos;  // cut short by -s
  return p;
}

}  // namespace detail

// The bytes of a quoted argument ("\x41\x42"); false when it is not a string
// or strace cut it short.
inline bool DecodeString(std::string_view arg, std::string* out) {
  out->clear();
  return !arg.empty() && arg.front() == '"' && detail::DecodeAt(arg, 0, out) != std::string_view::npos;
}

// Every quoted string in an argument, joined (the buffers of an iovec
// array); false when one was cut short.
inline bool DecodeAllStrings(std::string_view arg, std::string* out) {
  out->clear();
  for (size_t p = arg.find('"'); p != std::string_view::npos; p = arg.find('"', p)) {
    p = detail::DecodeAt(arg, p, out);
    if (p == std::string_view::npos) return false;
  }
  return true;
}

// A numeric argument or result (decimal, 0x hex; strace's -100 for AT_FDCWD).
inline long long Number(std::string_view s) {
  const std::string t(s);
  return std::strtoll(t.c_str(), nullptr, 0);
}

namespace detail {

// Splits "name(a, b, c) = ret ..." into the call; false when the line is not
// of that form.
inline bool ParseCallText(std::string_view text, Call* c) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos || open == 0) return false;
  c->name = std::string(text.substr(0, open));
  c->args.clear();
  int depth = 0;
  bool quoted = false;
  size_t start = open + 1, p = open + 1;
  for (; p < text.size(); ++p) {
    const char ch = text[p];
    if (quoted) {
      if (ch == '\\') {
        ++p;
      } else if (ch == '"') {
        quoted = false;
      }
      continue;
    }
    if (ch == '"') {
      quoted = true;
    } else if (ch == '(' || ch == '[' || ch == '{') {
      ++depth;
    } else if (ch == ']' || ch == '}') {
      --depth;
    } else if (ch == ')') {
      if (depth == 0) break;
      --depth;
    } else if (ch == ',' && depth == 0) {
      c->args.emplace_back(text.substr(start, p - start));
      start = p + 2;  // ", "
    }
  }
  if (p >= text.size()) return false;
  if (p > start) c->args.emplace_back(text.substr(start, p - start));
  const size_t eq = text.find(" = ", p);
  if (eq == std::string_view::npos) return false;
  std::string_view ret = text.substr(eq + 3);
  ret = ret.substr(0, ret.find(' '));
  c->ret = ret == "?" ? LLONG_MIN : Number(ret);
  return true;
}

}  // namespace detail

// The calls of a log in the order they took effect; `error` names the first
// line that could not be read (then the result is incomplete).
inline std::vector<Call> ParseLog(const std::string& log, std::string* error) {
  std::vector<Call> calls;
  std::map<int, std::string> pending;  // pid -> the first half of an unfinished call
  size_t lineNo = 0;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + at, end - at);
    at = end + 1;
    ++lineNo;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const int pid = static_cast<int>(Number(line.substr(0, space)));
    std::string_view rest = line.substr(line.find_first_not_of(' ', space));
    if (rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0) continue;
    constexpr std::string_view kUnfinished = " <unfinished ...>";
    std::string text;
    if (rest.size() >= kUnfinished.size() && rest.substr(rest.size() - kUnfinished.size()) == kUnfinished) {
      text = std::string(rest.substr(0, rest.size() - kUnfinished.size()));
      if (text.rfind("close(", 0) == 0) {
        Call c;
        c.pid = pid;
        c.name = "close";
        c.args = {text.substr(6)};
        c.ret = 0;
        c.line = lineNo;
        calls.push_back(c);
        text = "<close>";  // its end is of no interest
      }
      pending[pid] = text;
      continue;
    }
    if (rest.rfind("<... ", 0) == 0) {
      const size_t resumed = rest.find(" resumed>");
      auto it = pending.find(pid);
      if (resumed == std::string_view::npos || it == pending.end()) {
        if (error->empty()) *error = "line " + std::to_string(lineNo) + ": a resumed call that never began";
        continue;
      }
      text = it->second + std::string(rest.substr(resumed + 9));
      const bool wasClose = it->second == "<close>";
      pending.erase(it);
      if (wasClose) continue;
    } else {
      text = std::string(rest);
    }
    Call c;
    c.pid = pid;
    c.line = lineNo;
    if (!detail::ParseCallText(text, &c)) {
      if (error->empty()) *error = "line " + std::to_string(lineNo) + " not understood: " + text.substr(0, 200);
      continue;
    }
    calls.push_back(std::move(c));
  }
  return calls;
}

}  // namespace powercut

#endif  // BRAVIK_TESTS_POWERCUT_STRACE_LOG_H_

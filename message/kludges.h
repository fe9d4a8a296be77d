// Control lines and tail lines of a message text.
//
// A stored message text is one NUL-terminated string: control lines first
// (each begins with 0x01, echomail with an "AREA:" line), then the body,
// then the tail (tear line, origin line, SEEN-BY lines, Via lines and other
// control lines). Lines end with CR.
#ifndef BRAVIK_MESSAGE_KLUDGES_H_
#define BRAVIK_MESSAGE_KLUDGES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class File;
}
struct cMSG;

// One line of a list. The keyword is the first word of the line with its
// leading 0x01 ("\x01MSGID:"); an origin line, which begins with a space,
// has an empty keyword and a value beginning with "* Origin:". A line whose
// keyword and value are both absent has been emptied and is not written.
struct Kludge {
  std::optional<std::string> keyword;
  std::optional<std::string> value;

  Kludge() = default;
  Kludge(std::optional<std::string> k, std::optional<std::string> v) : keyword(std::move(k)), value(std::move(v)) {}

  bool HasKeyword() const { return keyword.has_value(); }
  bool HasValue() const { return value.has_value(); }
  // Replaces both strings (either may be absent).
  void Assign(std::optional<std::string_view> k, std::optional<std::string_view> v);
  // Writes the line: keyword, then " " value when the value is not empty,
  // then CR. 1 on success, 0 after logging "Kludge::Save!--N>" at level 105.
  int Save(platform::File& f) const;
  // Logs the line at level 105: 'keyword' --- 'value'.
  void Print() const;
};

// An ordered list of lines; the list owns them.
struct Kludges {
  std::vector<Kludge> lines;

  // Parses one line of text and appends it: trailing spaces are removed
  // (never the first character); the keyword is the text before the first
  // space, the value what follows the run of spaces behind it (absent when
  // there is no space). An empty text adds nothing.
  void Add(std::string_view text);
  void Append(Kludge k) { lines.push_back(std::move(k)); }
  void Print() const;
  void Clear() { lines.clear(); }

  bool empty() const { return lines.empty(); }
  size_t size() const { return lines.size(); }
  Kludge& back() { return lines.back(); }
  const Kludge& back() const { return lines.back(); }
  void pop_back() { lines.pop_back(); }
  auto begin() { return lines.begin(); }
  auto end() { return lines.end(); }
  auto begin() const { return lines.begin(); }
  auto end() const { return lines.end(); }
};

// Takes one leading control line at the cursor into the message (reading
// FMPT, TOPT, INTL, FLAGS and MSGID; a Via line goes to `vias`) and moves
// the cursor past it and the CR and LF characters that follow.
void SplitKludge(cMSG& msg, const char*& cursor);
// Takes one tail line at the cursor into `vias` (an origin line also sets
// `from`) and moves the cursor past it.
void SplitVia(cMSG& msg, const char*& cursor);
// Fills `kludges`, `body` and `vias` of a cleared record from a raw text.
void SplitBody(cMSG& msg, const char* text);
inline void SplitBody(cMSG& msg, const std::string& text) { SplitBody(msg, text.c_str()); }

// Before a write: regenerates INTL, MSGID, FMPT, TOPT and FLAGS from the
// header, rewrites the origin address, appends the missing lines and puts
// the tail in the order tear line, origin line, the rest.
void RebuildKludges(cMSG& msg);
// Appends every control line ("keyword value\r") to the text.
void KludgeText(const cMSG& msg, std::string& text);
// Appends what follows the control lines: the body (unless Empty) closed by
// a CR, then every tail line as Kludge::Save writes it.
void BodyAndTailText(const cMSG& msg, std::string& text);
// The whole text as WriteText writes it (after RebuildKludges): control
// lines, body, tail lines, one NUL; appended to `text` (the packet writer
// builds a packed message in one piece with it).
void MessageText(cMSG& msg, std::string& text);
// Writes the whole text (after RebuildKludges): control lines, body, tail
// lines, one NUL. 1 on success; 0 on a failed write, the file then closed.
int WriteText(cMSG& msg, platform::File& f);
// The value of the FLAGS line: "DIR IMM CFM TFS KFS LOK A/S" for the flags
// that are set, in this order; empty when none is.
std::string FlagsText(const cMSG& msg);
// A serial for MSGIDs and packet names: time in seconds times 8 plus a
// counter that grows by one per call (32-bit arithmetic), and always above
// the last one handed out; with a serial file, above every serial an
// earlier or a parallel run reserved there.
uint32_t MsgSerial();
// The serial file of the run (the state directory's "msgserial"); empty:
// none, the serials of this process only.
void UseSerialFile(const std::string& path);
// Gives back what the run reserved and did not use (the end of the run).
void FinishMsgSerial();
// Starts the serial counter of MsgSerial again, without a file
// (ResetAllState).
void ResetMsgSerial();

#endif  // BRAVIK_MESSAGE_KLUDGES_H_

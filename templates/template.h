// A template: a text file with "@" macros, expanded from the message being
// processed, the configuration and the clock. The actions WriteFile,
// AppendToFile, NewMsg, AddNote and Call own one each.
//
// Per use:  Reset(); msg = ...; outMsg = ...; Build(); then WriteToFile(),
// ToBody() or text(); Reset().
#ifndef BRAVIK_TEMPLATES_TEMPLATE_H_
#define BRAVIK_TEMPLATES_TEMPLATE_H_

#include <cstddef>
#include <string>
#include <string_view>

class ScanDir;
struct ScanDirLimits;
struct cMSG;

class Template {
 public:
  // Used while the action line is read: 1 and the name is kept when the file
  // is readable, else 0 (the caller reports "Template file is not accesible.").
  // Also takes the limits of the current ScanDir.
  int SetFile(const std::string& name);
  // Releases the output text: length and capacity become 0.
  void Reset();
  // Reads the whole template and expands it into text(); 1 on success, 0
  // after a logged failure.
  int Build();
  // Mode 1 creates or truncates the file, mode 2 appends to it; writes text()
  // and closes it. 1 on success, 0 after a logged failure.
  int WriteToFile(const std::string& path, int mode);
  // Makes text() the message's body, each line feed turned into a CR.
  void ToBody(cMSG& m) const;

  // Append to the output. PutChar('\0') stores the NUL behind the text
  // without counting it.
  void Put(std::string_view s);
  void PutChar(char c);
  // Text from a message, which anyone in the network wrote, appended as
  // data. A one-line field (a name, a subject, an address, a date) has
  // every control byte shown as '?', so it can neither end the line nor
  // begin a control line. Quoted lines (a body, control lines) keep their
  // line ends, but a ^A that would begin a line of the output is written as
  // '@', so no quoted line becomes a control line of an answer or of a file.
  void PutField(std::string_view s);
  void PutQuoted(std::string_view s);
  // Removes the last character of the output (the body form drops a final
  // line end).
  void DropLast() {
    if (!text_.empty()) text_.pop_back();
  }

  // The expanded text, always NUL-terminated, and its length without the NUL.
  const char* text() const { return text_.c_str(); }
  size_t length() const { return text_.size(); }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return text_; }
  // The text with line feeds turned into CRs, as message lines are kept.
  std::string MessageText() const;

  const std::string& fileName() const { return fileName_; }

  cMSG* msg = nullptr;     // the message being processed, or none
  cMSG* outMsg = nullptr;  // NewMsg: the new message; else the processed one
  // The ScanDir of the action line (the current one when it was read).
  const ScanDir* scanDir = nullptr;
  // That ScanDir's own MaxAge, MaxAttachSize and loop string, taken by
  // SetFile; each counts before the global value when set. Null before the
  // first ScanDir: line.
  const ScanDirLimits* limits = nullptr;

 private:
  void ExpandLine(std::string_view line);
  void Grow(size_t extra);

  std::string fileName_;
  std::string text_;
  size_t capacity_ = 0;
};

#endif  // BRAVIK_TEMPLATES_TEMPLATE_H_

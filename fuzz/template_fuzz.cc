// The template expander with hostile field values: every name, the subject,
// the area and the whole message text come from the input, and so does the
// template, except that the template writes no ^A of its own. Every macro
// is expanded. No line of the text (as a file gets it, and as a message body
// gets it) may begin with ^A: nothing a stranger wrote becomes a control
// line.
//
// Input: four lines (from name, to name, subject, area), the template up
// to a line "@@END", then the message text.
#include <string>
#include <string_view>

#include "core/platform.h"
#include "fuzz/fuzz_util.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "templates/macros.h"
#include "templates/template.h"

namespace {

// Every macro of the table, on lines of their own and run together.
std::string AllMacros() {
  std::string all;
  for (const MacroRow& row : MacroTable()) all += std::string("@") + row.name + "\n";
  for (const MacroRow& row : MacroTable()) all += std::string("@") + row.name + " ";
  return all + "\n";
}

void CheckLineStarts(std::string_view text, char lineEnd) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x01' || (i > 0 && text[i - 1] != lineEnd)) continue;
    fprintf(stderr, "text: %s\n", fuzz::Escaped(text).c_str());
    fuzz::Fail("a line of the expanded text begins with ^A");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::BeginInput();
  fuzz::Input in(data, size);
  platform::SetClock([] { return static_cast<time_t>(1700000000); });
  cMSG msg;
  msg.Clear();
  msg.SetFromName(in.Line());
  msg.SetToName(in.Line());
  msg.SetSubject(in.Line());
  msg.SetArea(in.Line());
  msg.SetRoutedVia(in.Line());
  std::string tmpl;
  while (!in.empty()) {
    const std::string_view line = in.Line();
    if (line == "@@END") break;
    for (char c : line)
      if (c != '\x01') tmpl += c;
    tmpl += '\n';
  }
  const std::string text(in.Rest());
  SplitBody(msg, text);
  if (!text.empty() && (text[0] & 1)) msg.flags.Set(MsgFlag::Echo);

  Template t;
  FUZZ_CHECK(t.SetFile(fuzz::WriteInput("t.tpl", tmpl + AllMacros())) == 1);
  t.msg = &msg;
  t.outMsg = &msg;
  FUZZ_CHECK(t.Build() == 1);
  CheckLineStarts(t.view(), '\n');
  const std::string body = t.MessageText();
  CheckLineStarts(body, '\r');
  t.Reset();
  return 0;
}

// Splitting a raw message text into control lines, body and tail lines.
#include <cstring>

#include "address/own_addresses.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludges.h"

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Where the body begins after the leading control lines: behind the CR
// that closes the last of them, so that blank lines after the control
// lines stay in the body. `cursor` stands behind the control lines and the
// CR and LF characters that followed them.
const char* BodyStart(const char* text, const char* cursor) {
  const char* last = cursor - 1;
  while (last > text && (IsLineEnd(*last) || *last == '\t' || *last == ' ' || *last == '\0')) {
    --last;
  }
  // The closing CR may be missing when the text ends with a control line;
  // then the body starts (and is empty) at the cursor.
  for (const char* p = last + 1; p < cursor; ++p) {
    if (*p == '\r') return p + 1;
  }
  return cursor;
}

// FTS-0004 tail lines, compared with case.
bool IsTailLine(const char* begin, const char* end) {
  const std::string_view line(begin, static_cast<size_t>(end - begin));
  return (!line.empty() && line[0] == '\x01') || line.starts_with("SEEN-BY:") || line.starts_with(" * Origin:") ||
         line.starts_with("--- ") || line == "---";
}

// Where the tail begins: the text is scanned backwards line by line from its
// end, passing over empty lines, while the lines are tail lines; the first
// line of the text is never one. The tail starts behind the line ends of the
// line where the scan stopped.
const char* TailStart(const char* text, const char* end) {
  const char* lineEnd = end;
  for (;;) {
    const char* contentEnd = lineEnd;
    while (contentEnd > text && IsLineEnd(contentEnd[-1])) --contentEnd;
    const void* cr = memrchr(text, '\r', static_cast<size_t>(contentEnd - text));
    const char* lineStart = cr ? static_cast<const char*>(cr) + 1 : text;
    const char* content = lineStart;
    while (content < contentEnd && *content == '\n') ++content;
    if (lineStart == text || !IsTailLine(content, contentEnd)) {
      const char* tail = contentEnd;
      while (IsLineEnd(*tail)) ++tail;
      return tail;
    }
    lineEnd = lineStart;
  }
}

// UseOwnZone: addresses that carry no zone get the zone of the main address.
void ApplyOwnZone(cMSG& msg) {
  if (!Cfg().useOwnZone) return;
  const uint32_t zone = MainAddress().zone;
  if (PartUndefined(msg.from.zone)) msg.from.zone = zone;
  if (PartUndefined(msg.to.zone)) msg.to.zone = zone;
}

}  // namespace

void SplitBody(cMSG& msg, const char* text) {
  if (*text == '\0') {
    ApplyOwnZone(msg);
    return;
  }
  const char* cursor = text;
  bool tookLine = false;
  if (std::strncmp(text, "AREA:", 5) == 0) {
    std::string_view area(text + 5, std::min<size_t>(std::strlen(text + 5), kAreaLen));
    area = area.substr(0, area.find('\n'));
    area = area.substr(0, area.find('\r'));
    msg.SetArea(area);
    SplitKludge(msg, cursor);
    msg.flags.Set(MsgFlag::Echo);
    tookLine = true;
  }
  while (*cursor == '\x01') {
    SplitKludge(msg, cursor);
    tookLine = true;
  }
  const char* body = tookLine ? BodyStart(text, cursor) : text;
  const char* end = text + std::strlen(text);
  const char* tail = TailStart(text, end);
  if (body < tail) {
    msg.SetBody(body, static_cast<size_t>(tail - body));
  } else {
    // No body between the control lines and the tail: the tail lines are
    // still kept, they carry the route trace.
    tail = body;
  }
  for (const char* p = tail; *p;) SplitVia(msg, p);
  ApplyOwnZone(msg);
}

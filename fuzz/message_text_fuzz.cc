// A stored message text taken apart and written again: SplitBody, then
// WriteText (which runs RebuildKludges). The written text ends with its one
// NUL and holds no other; once written (twice: see below), taking the text
// apart and writing it again gives the same bytes.
//
// Input: 4 bytes of flag bits, 16 bytes of header addresses (from, to: zone,
// net, node, point as 16-bit words), 1 byte of settings, then the text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "fuzz/fuzz_util.h"
#include "message/cmsg.h"
#include "message/kludges.h"

namespace {

struct Header {
  uint32_t flags = 0;
  FTNAddr from, to;
};

Header ReadHeader(fuzz::Input& in) {
  Header h;
  for (int i = 0; i < 4; ++i) h.flags |= static_cast<uint32_t>(in.Byte()) << (8 * i);
  for (FTNAddr* a : {&h.from, &h.to}) {
    for (int i = 0; i < 4; ++i) a->part(i) = in.Word();
  }
  return h;
}

void Fill(cMSG& msg, const Header& h, const char* text) {
  msg.Clear();
  msg.from = h.from;
  msg.to = h.to;
  for (int i = 0; i < kMsgFlagCount; ++i) {
    if (h.flags & (1u << i)) msg.flags.Set(static_cast<MsgFlag>(i));
  }
  SplitBody(msg, text);
}

// The text WriteText produces for the record.
std::string Written(cMSG& msg) {
  int fd = memfd_create("bravik-text", 0);
  if (fd < 0) fuzz::Fail("memfd_create");
  platform::File f(fd);
  FUZZ_CHECK(WriteText(msg, f) == 1);
  std::string out(static_cast<size_t>(f.Size()), '\0');
  FUZZ_CHECK(f.PRead(out.data(), out.size(), 0));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::BeginInput();
  fuzz::Input in(data, size);
  const Header h = ReadHeader(in);
  const uint8_t settings = in.Byte();
  Cfg().forceIntl = settings & 1;
  if (settings & 2) LogLevel() = 5;  // message dumps and traces
  platform::SetClock([] { return static_cast<time_t>(1700000000); });
  const std::string text(in.Rest());

  cMSG msg;
  Fill(msg, h, text.c_str());
  if (DetailLog()) msg.Dump();
  const std::string first = Written(msg);
  FUZZ_CHECK(!first.empty() && first.back() == '\0');
  FUZZ_CHECK(first.find('\0') == first.size() - 1);

  // The first writes may still change a text: blank lines in front of the
  // body go with the control lines' line ends, a tail line becomes a control
  // line, and an origin line that a stray LF hid is found once the LF went
  // with a control line's line end, which gives the sender a point and the
  // text an FMPT line. From the third write on, a written text reads and
  // writes as itself.
  // NewMsgId asks for a new MSGID at every write: later passes go without.
  Header again = h;
  again.flags &= ~(1u << static_cast<int>(MsgFlag::NewMsgId));
  std::string previous = first;
  std::string next;
  for (int pass = 2; pass <= 4; ++pass) {
    again.from = msg.from;
    again.to = msg.to;
    Fill(msg, again, previous.c_str());
    next = Written(msg);
    if (pass == 4 && next != previous) {
      fprintf(stderr, "third : %s\nfourth: %s\n", fuzz::Escaped(previous).c_str(), fuzz::Escaped(next).c_str());
      fuzz::Fail("writing a written text again changed it");
    }
    previous = next;
  }
  return 0;
}

// A packet with any bytes in a packet base (## name: no password test),
// walked the way the scan walks it: every message read, those the control
// bits name deleted. The deletions are applied when the packet is closed;
// walking it again must give exactly the messages that were kept, in their
// order, and the packet must be gone only when every message in it was
// deleted and its end was reached, or set aside under a.bad when it is
// damaged (with its bytes unchanged when nothing was deleted).
//
// Input: one control byte (bit i: delete the i-th message read, 0..7), then
// the packet.
#include <string>
#include <vector>

#include "bases/pkt_base.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "fuzz/fuzz_util.h"
#include "message/cmsg.h"

namespace {

struct Walked {
  std::vector<std::string> kept;  // subject and text of each message kept
  int read = 0;
  int failed = 0;
  int deleted = 0;
};

Walked Walk(PktBase& base, uint8_t deleteBits) {
  Walked w;
  if (!base.Rewind()) return w;
  cMSG msg;
  int index = 0;
  do {
    base.MsgName();
    if (!base.ReadMsg(msg)) {
      ++w.failed;
      continue;
    }
    ++w.read;
    if (index < 8 && (deleteBits & (1u << index))) {
      FUZZ_CHECK(base.DeleteMsg() == 1);
      ++w.deleted;
    } else {
      w.kept.push_back(std::string(msg.subject) + "\n" + msg.body);
    }
    ++index;
  } while (base.Next() && index < 1000);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::BeginInput();
  fuzz::Input in(data, size);
  const uint8_t control = in.Byte();
  platform::MakeDir(fuzz::WorkDir() + "/in");
  const std::string pkt = fuzz::WriteInput("in/a.pkt", in.Rest());

  Walked first;
  {
    PktBase base;
    FUZZ_CHECK(base.Set("##" + fuzz::WorkDir() + "/in", kBaseScan) == 1);
    base.BaseName();
    first = Walk(base, control);
    base.Reset();
  }
  // A damaged packet is set aside under a.bad, its bytes as they were.
  const std::string bad = fuzz::WorkDir() + "/in/a.bad";
  if (platform::FileExists(bad)) {
    FUZZ_CHECK(first.failed > 0 || first.read == 0 || !platform::FileExists(pkt));
    if (first.deleted == 0) {
      std::string now;
      FUZZ_CHECK(platform::ReadFile(bad, now) && now == in.Rest());
    }
    return 0;
  }
  if (first.deleted == 0) {
    std::string now;
    FUZZ_CHECK(platform::ReadFile(pkt, now) && now == in.Rest());
    return 0;
  }
  if (!platform::FileExists(pkt)) {
    // Gone: only when everything in it was deleted.
    FUZZ_CHECK(first.kept.empty() && first.failed == 0);
    return 0;
  }
  PktBase base;
  FUZZ_CHECK(base.Set("##" + fuzz::WorkDir() + "/in", kBaseScan) == 1);
  Walked second = Walk(base, 0);
  if (first.failed == 0 && second.kept != first.kept) fuzz::Fail("the packet lost or changed a kept message");
  return 0;
}

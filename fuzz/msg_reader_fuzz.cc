// A *.MSG file with any bytes, read the way the scan reads it (ReadMsg and
// ReadRawMsg of the directory base). A message that could be read is
// written back (RewriteMsg) and copied raw (WriteRawMsg): what was written
// must read again, after the second write writing it once more changes
// nothing, and a raw copy is byte for byte the original.
//
// Input: one control byte (bit 0: the file is fresh, as if still being
// written), then the file.
#include <cstdio>
#include <string>

#include "bases/msg_dir_base.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "fuzz/fuzz_util.h"
#include "message/cmsg.h"

namespace {

std::string ReadBack(const std::string& path) {
  std::string bytes;
  platform::ReadFile(path, bytes);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::BeginInput();
  fuzz::Input in(data, size);
  const uint8_t control = in.Byte();
  if (control & 2) LogLevel() = 5;
  platform::MakeDir(fuzz::WorkDir() + "/base");
  const std::string one = fuzz::WriteInput("base/1.msg", in.Rest());
  if (!(control & 1)) platform::SetFileTimes(one, 1000000000, 1000000000);

  MsgDirBase base;
  FUZZ_CHECK(base.Set(fuzz::WorkDir() + "/base", kBaseScan) == 1);
  FUZZ_CHECK(base.Rewind() == 1);
  base.MsgName();
  cMSG msg;
  const bool read = base.ReadMsg(msg) == 1;
  std::unique_ptr<RawMsg> raw = base.ReadRawMsg();
  if (raw) {
    FUZZ_CHECK(raw->bytes == in.Rest());
    FUZZ_CHECK(base.WriteRawMsg(*raw) == 1);
    FUZZ_CHECK(ReadBack(fuzz::WorkDir() + "/base/2.msg") == in.Rest());
  }
  if (!read) return 0;
  if (DetailLog()) msg.Dump();

  // Written back, read again, written again: from the third write on the
  // bytes stay (the first two may still move lines between control lines,
  // body and tail: see message_text_fuzz.cc).
  msg.flags.Reset(MsgFlag::NewMsgId);
  FUZZ_CHECK(base.RewriteMsg(msg) == 1);
  const std::string first = ReadBack(one);
  std::string previous;
  for (int pass = 2; pass <= 4; ++pass) {
    FUZZ_CHECK(base.Rewind() == 1);
    cMSG again;
    FUZZ_CHECK(base.ReadMsg(again) == 1);
    FUZZ_CHECK(base.RewriteMsg(again) == 1);
    std::string now = ReadBack(one);
    if (pass == 4 && now != previous) {
      fprintf(stderr, "first : %s\nthird : %s\nfourth: %s\n", fuzz::Escaped(first).c_str(),
              fuzz::Escaped(previous).c_str(), fuzz::Escaped(now).c_str());
      fuzz::Fail("a message written back changed when written again");
    }
    previous = now;
  }
  return 0;
}

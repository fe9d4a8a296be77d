/*
 * Turns fuzz input into the files of a message base and drives the msgapi library over them, and
 * can also produce the seed inputs. RunArea splits the input into a control byte and file
 * contents, writes the files, then opens, changes and reopens the base. MakeAreaSeedsIfAsked goes
 * the other way: it builds bases through the library and packs their files into the same layout,
 * so the two must change together. Both reset the shared working directory first and keep every
 * area inside an OpenApi/CloseApi pair.
 */
#include "fuzz/area_driver.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/platform.h"
#include "fuzz/fuzz_util.h"

namespace fuzz {

namespace {

using msgapi::Area;
using msgapi::AreaMode;
using msgapi::AreaType;
using msgapi::MsgMode;

msgapi::Xmsg Header(const std::string& subject) {
  msgapi::Xmsg x;
  msgapi::SetField(x.from, "Fuzz Sender");
  msgapi::SetField(x.to, "Sysop");
  msgapi::SetField(x.subj, subject);
  x.orig = msgapi::NetAddr{2, 5020, 1, 0};
  x.dest = msgapi::NetAddr{2, 5020, 2, 3};
  x.attr = msgapi::kAttrPrivate | msgapi::kAttrLocal;
  return x;
}

// The count 37 takes in 35 characters, the written NUL and the literal's own terminator; change it
// whenever the text changes, since a larger count would read past the literal.
const std::string kCtrl = std::string("\x01MSGID: 2:5020/1 12345678\x01PID: fuzz\0", 37);

bool AddMessage(Area& a, const std::string& subject, const std::string& text) {
  auto m = a.OpenMsg(MsgMode::Create, 0);
  return m && m->Write(Header(subject), text, kCtrl) && m->Close();
}

// Reads every message once; returns how many could be read.
uint32_t ReadAll(Area& a) {
  uint32_t read = 0;
  const uint32_t high = a.HighMsg();
  a.NumMsg();
  // The cap of 256 bounds the work when a damaged base reports a huge highest number; numbers that
  // do not open are skipped.
  for (uint32_t n = 1; n <= high && n <= 256; ++n) {
    auto m = a.OpenMsg(MsgMode::Read, n);
    if (!m) continue;
    char text[512];
    char ctrl[256];
    msgapi::Xmsg hdr;
    m->Read(&hdr, 0, text, ctrl);
    // A second read without a header, starting inside the text, covers the path for a nonzero
    // offset.
    if (m->TextLen() > 16) m->Read(nullptr, 16, text, ctrl);
    m->Close();
    ++read;
  }
  return read;
}

// Must match the "area" stem that RunArea puts before each extension.
std::string Base() { return WorkDir() + "/area"; }

}  // namespace

void RunArea(AreaType type, const std::vector<std::string>& extensions, const uint8_t* data, size_t size) {
  BeginInput();
  msgapi::LockWaitTimes() = msgapi::LockWaits{0, 0};
  Input in(data, size);
  const uint8_t control = in.Byte();
  std::string_view rest = in.Rest();
  for (size_t i = 0; i < extensions.size(); ++i) {
    std::string_view file = rest;
    if (i + 1 < extensions.size()) {
      uint32_t len = 0;
      for (int b = 0; b < 4 && !rest.empty(); ++b) {
        len |= static_cast<uint32_t>(static_cast<uint8_t>(rest[0])) << (8 * b);
        rest.remove_prefix(1);
      }
      // substr cuts an oversized length to what is left, so the bytes 05 00 00 00 take five bytes,
      // or fewer at the end of the input.
      file = rest.substr(0, len);
      rest.remove_prefix(file.size());
    }
    WriteInput("area" + extensions[i], file);
  }

  msgapi::OpenApi(1, 2);
  {
    auto a = Area::Open(Base(), AreaMode::Normal, type);
    if (a) {
      ReadAll(*a);
      // With bit 0x40 the changes are one batch, read inside it and ended
      // by two more new messages.
      const bool batch = (control & 0x40) != 0 && a->BeginBatch();
      if (batch) ReadAll(*a);
      // Kill the messages the control bits name (1..4, counted from the
      // highest down so that Squish's renumbering does not matter).
      const uint32_t high = a->HighMsg();
      for (uint32_t i = 0; i < 4 && i < high; ++i) {
        // With five messages and control 0x05, bits 0 and 2 kill messages 5 and 3.
        if (control & (1u << i)) a->KillMsg(high - i);
      }
      if (control & 0x10) AddMessage(*a, "new", "A new message\r");
      // HighMsg is asked again because the kills may have left nothing to replace.
      if ((control & 0x20) && a->HighMsg() > 0) {
        auto m = a->OpenMsg(MsgMode::Create, 1);  // replace message 1
        if (m) m->Write(Header("replaced"), "Replaced text\r", kCtrl);
      }
      if (batch) {
        AddMessage(*a, "batch 1", "In a batch\r");
        ReadAll(*a);
        AddMessage(*a, "batch 2", "In a batch\r");
        a->EndBatch();
      }
      a->Close();
    }
  }
  {
    auto a = Area::Open(Base(), AreaMode::Normal, type);
    if (a) {
      ReadAll(*a);
      a->Close();
    }
  }
  msgapi::CloseApi();
}

void MakeAreaSeedsIfAsked(AreaType type, const std::vector<std::string>& extensions) {
  const char* out = getenv("BRAVIK_FUZZ_SEEDS");
  if (out == nullptr || *out == '\0') return;
  std::filesystem::create_directories(out);
  // The control byte becomes the seed's first byte: 0x35 on five messages kills 5 and 3, adds one
  // and replaces message 1.
  struct Seed {
    const char* name;
    int messages;
    bool kill;
    uint8_t control;
  } seeds[] = {{"empty", 0, false, 0x10},
               {"one", 1, false, 0x01},
               {"five", 5, false, 0x35},
               {"killed", 5, true, 0x12},
               {"batch", 5, false, 0x71}};
  for (const Seed& s : seeds) {
    BeginInput();
    msgapi::OpenApi(1, 2);
    {
      auto a = Area::Open(Base(), AreaMode::Create, type);
      if (!a) Fail("cannot create a seed base");
      for (int i = 0; i < s.messages; ++i) {
        AddMessage(*a, "Subject " + std::to_string(i), "Line one\rLine two " + std::string(i * 10, 'x') + "\r");
      }
      if (s.kill) a->KillMsg(2);
      a->Close();
    }
    // The area and the API are closed before the files are read back below.
    msgapi::CloseApi();
    std::string bytes(1, static_cast<char>(s.control));
    for (size_t i = 0; i < extensions.size(); ++i) {
      std::string file;
      platform::ReadFile(Base() + extensions[i], file);
      if (i + 1 < extensions.size()) {
        // Low byte first, as RunArea reads it: a size of 300 gives 2C 01 00 00.
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>((file.size() >> (8 * b)) & 0xFF);
      }
      bytes += file;
    }
    const std::string path = std::string(out) + "/" + s.name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) Fail("cannot write a seed");
    fclose(f);
  }
  exit(0);
}

}  // namespace fuzz

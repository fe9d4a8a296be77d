// ParseAddr and ParsePlainAddr on any text: no read past the text, the
// cursor stays inside it, and a plain address prints and parses back to
// itself.
#include <cstring>
#include <string>

#include "address/ftn_addr.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* const begin = text.c_str();
  const char* const end = begin + strlen(begin);

  // A configuration line may hold several addresses one after another.
  const char* cursor = begin;
  for (int i = 0; i < 64 && *cursor; ++i) {
    FTNAddr a;
    const char* before = cursor;
    ParseAddr(a, cursor);
    FUZZ_CHECK(cursor >= before && cursor <= end);
    char buf[kAddrTextSize];
    const size_t n = FormatAddr(a, buf);
    FUZZ_CHECK(n < kAddrTextSize && strlen(buf) == n);
    IsValid(a);
    IsMask(a);
    AddrEqual(a, a);
    if (cursor == before) ++cursor;
  }

  FTNAddr plain;
  const char* p = begin;
  if (ParsePlainAddr(plain, p)) {
    FUZZ_CHECK(p <= end);
    FUZZ_CHECK(!IsMask(plain));
    char buf[kAddrTextSize];
    FormatAddr(plain, buf);
    FTNAddr again;
    FUZZ_CHECK(ParsePlainAddr(again, std::string(buf)));
    FUZZ_CHECK(again == plain);
  }
  return 0;
}

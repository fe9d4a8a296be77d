// The nodelist compiler through the program's own path: the input is a
// nodelist file (after one byte that picks the default zone), compiled into
// an index file and loaded back; then every address the compiled lines could
// name is looked up.
#include <string>

#include "address/ftn_addr.h"
#include "address/nodelist.h"
#include "core/settings.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::BeginInput();
  fuzz::Input in(data, size);
  const uint8_t zoneByte = in.Byte();
  const std::string list = fuzz::WriteInput("nodelist.001", in.Rest());
  Cfg().indexFile = fuzz::WorkDir() + "/bravik.ndl";

  NodeLists& nl = NodeListSet();
  NodelistEntry e;
  e.path = list;
  e.mtime = 1;
  e.defaultZone = zoneByte < 8 ? zoneByte : 0;
  nl.entries.push_back(e);
  if (nl.CompileIndex() != 1) return 0;
  FUZZ_CHECK(nl.IndexIsCurrent());
  FUZZ_CHECK(nl.LoadIndex() == 1);

  // Lookups of a few addresses made of the input's numbers.
  fuzz::Input numbers(data, size);
  for (int i = 0; i < 16 && !numbers.empty(); ++i) {
    FTNAddr a = FTNAddr::Make(numbers.Byte() % 8, numbers.Word(), numbers.Word(), numbers.Byte() % 4);
    LookupAddr(a);
    FTNAddr m = a;
    m.point = FTNAddr::Downlink;
    InSegment(a, m);
  }
  return 0;
}

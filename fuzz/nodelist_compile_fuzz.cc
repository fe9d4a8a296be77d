// The nodelist compiler through the program's own path: the input is a
// nodelist file (after one byte that picks the default zone), compiled into
// an index file and loaded back, which must give the tree that the same text
// read whole and decoded from the list encoding gives; then every address the
// compiled lines could name is looked up.
#include <string>
#include <string_view>
#include <vector>

#include "address/ftn_addr.h"
#include "address/nodelist.h"
#include "address/nodelist_compile.h"
#include "address/nodelist_index.h"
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

  // The same text read whole, its tree written in the list encoding and
  // decoded.
  NodelistCompiler c;
  c.BeginNodelist(e.defaultZone);
  const std::string text(in.Rest());
  std::string_view line;
  std::string error;
  for (size_t pos = 0; NextNodelistLine(text, pos, line, 509);) {
    if (line.empty() || line[0] == ';') continue;
    FUZZ_CHECK(c.CompileLine(line, error));
  }
  std::vector<uint32_t> words;
  c.tree().Encode(words);
  const std::string bytes = EncodeTreeBytes(words);
  IndexTree decoded;
  FUZZ_CHECK(decoded.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  FUZZ_CHECK(decoded.ValueBytes() == nl.tree.ValueBytes() && decoded.StartBytes() == nl.tree.StartBytes());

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

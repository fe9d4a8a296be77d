// The index loader on a damaged index file: a header that matches the one
// configured nodelist, then the input as the tree. Whatever the tree bytes,
// loading either refuses them or gives a tree on which lookups stay inside
// the loaded tree.
#include <string>

#include "address/ftn_addr.h"
#include "address/nodelist.h"
#include "address/nodelist_index.h"
#include "core/platform.h"
#include "core/settings.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::BeginInput();
  const std::string list = fuzz::WriteInput("nodelist.001", "Zone,2,x,x,x,x,0\n");
  NodelistEntry e;
  e.path = list;
  e.mtime = static_cast<uint32_t>(platform::Stat(list).mtime);
  e.defaultZone = 0;
  NodeLists& nl = NodeListSet();
  nl.entries.push_back(e);
  std::string index = EncodeIndexHeader(nl.entries);
  index.append(reinterpret_cast<const char*>(data), size);
  Cfg().indexFile = fuzz::WriteInput("bravik.ndl", index);

  FUZZ_CHECK(nl.IndexIsCurrent());
  if (nl.LoadIndex() != 1) return 0;

  // Lookups: every address made of the first numbers of the tree.
  for (size_t off = 0; off + 8 <= size && off < 256; off += 4) {
    FTNAddr a = FTNAddr::Make(data[off], data[off + 1] | (data[off + 2] << 8), data[off + 3] | (data[off + 4] << 8),
                              data[off + 5]);
    LookupAddr(a);
    FTNAddr m = a;
    m.point = FTNAddr::Downlink;
    InSegment(a, m);
  }
  return 0;
}

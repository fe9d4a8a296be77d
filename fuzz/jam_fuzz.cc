// JAM bases (.jdx index, .jdt texts, .jhr headers) with any bytes, through
// the library the JAM base of the scan uses. See area_driver.h.
#include "fuzz/area_driver.h"

namespace {
const std::vector<std::string> kFiles = {".jdx", ".jdt", ".jhr"};
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::MakeAreaSeedsIfAsked(msgapi::AreaType::Jam, kFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunArea(msgapi::AreaType::Jam, kFiles, data, size);
  return 0;
}

// Squish bases (.sqi index, .sqd data) with any bytes, through the library
// the Squish base of the scan uses. See area_driver.h.
#include "fuzz/area_driver.h"

namespace {
const std::vector<std::string> kFiles = {".sqi", ".sqd"};
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::MakeAreaSeedsIfAsked(msgapi::AreaType::Squish, kFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunArea(msgapi::AreaType::Squish, kFiles, data, size);
  return 0;
}

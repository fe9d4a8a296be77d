// The configuration reader on a whole file: every keyword handler of the
// table reads its parameters from whatever the file holds.
//
// Configuration may make the program create bases; an input that asks for
// that is skipped, so that the fuzzer never writes outside its working
// directory. Device files are skipped too: an Include: of a device that never
// ends is the operator's to avoid.
#include <algorithm>
#include <cctype>
#include <string>

#include "app/keywords.h"
#include "core/config_reader.h"
#include "fuzz/fuzz_util.h"

namespace {

bool Contains(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }) != text.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (Contains(text, "createmissingbase") || Contains(text, "/dev") || Contains(text, "/proc") ||
      Contains(text, "/sys") || Contains(text, "\\dev") || Contains(text, "\\proc") || Contains(text, "\\sys")) {
    return -1;
  }
  fuzz::BeginInput();
  // The file includes itself by name now and then: the reader must refuse
  // that instead of recursing.
  const std::string path = fuzz::WriteInput("bravik.cfg", text);
  fuzz::WriteInput("inc.cfg", "Address: 2:5020/1\nInclude: bravik.cfg\n");
  Reader().ReadConfig(path, KeywordTable());
  return 0;
}

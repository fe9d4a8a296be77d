// The Squish and JAM fuzz targets share one driver: the input holds the
// files of one base, which is opened and walked like the scan does (read
// every message, kill some, write one new message, all of it in one batch
// when the control byte says so), then opened and read once more.
//
// Input layout: a control byte (which messages to kill, whether to write),
// then the base's files one after another, each but the last preceded by
// its length as a 32-bit little-endian number (cut to what is left).
#ifndef BRAVIK_FUZZ_AREA_DRIVER_H_
#define BRAVIK_FUZZ_AREA_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"

namespace fuzz {

// Runs one input against a base of the type whose files have these
// extensions (the last one takes the rest of the input).
void RunArea(msgapi::AreaType type, const std::vector<std::string>& extensions, const uint8_t* data, size_t size);

// When BRAVIK_FUZZ_SEEDS names a directory, writes seed inputs made by the
// library itself (bases of a few messages, after kills and rewrites) into
// it and ends the process.
void MakeAreaSeedsIfAsked(msgapi::AreaType type, const std::vector<std::string>& extensions);

}  // namespace fuzz

#endif  // BRAVIK_FUZZ_AREA_DRIVER_H_

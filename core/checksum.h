// A 64-bit checksum of bytes, eight at a time. Not for secrets: it only
// tells bytes that were written whole from bytes a kill cut short or left
// from another write (the program's own records and journals).
#ifndef BRAVIK_CORE_CHECKSUM_H_
#define BRAVIK_CORE_CHECKSUM_H_

#include <cstdint>
#include <string_view>

uint64_t Checksum(std::string_view data);

#endif  // BRAVIK_CORE_CHECKSUM_H_

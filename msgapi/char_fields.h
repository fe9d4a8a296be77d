// The fixed-size character fields of Squish and JAM records (names, subjects,
// dates): NUL-padded, not always NUL-terminated. The integers of both
// formats are read with core/byte_order.h.
#ifndef BRAVIK_MSGAPI_CHAR_FIELDS_H_
#define BRAVIK_MSGAPI_CHAR_FIELDS_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/byte_order.h"

namespace msgapi {

using ::AppendLe16;
using ::AppendLe32;
using ::GetLe16;
using ::GetLe32;
using ::PutLe16;
using ::PutLe32;

// Text of a fixed-size field: the bytes up to the first NUL, or all of them
// when the field is completely filled.
inline std::string_view FieldText(std::string_view field) {
  size_t end = field.find('\0');
  return end == std::string_view::npos ? field : field.substr(0, end);
}

// A fixed-size character field copied into or out of a record.
template <size_t N>
void PutChars(std::string& out, size_t at, const std::array<char, N>& field) {
  for (size_t i = 0; i < N; ++i) out[at + i] = field[i];
}

template <size_t N>
void GetChars(std::string_view in, size_t at, std::array<char, N>& field) {
  for (size_t i = 0; i < N; ++i) field[i] = in[at + i];
}

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_CHAR_FIELDS_H_

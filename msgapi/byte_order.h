// Little-endian reading and writing of the fixed-size integers that Squish
// and JAM files are made of. Every structure of both formats is packed and
// little-endian; fields are decoded one by one at their offsets, never by
// reading a C struct.
#ifndef BRAVIK_MSGAPI_BYTE_ORDER_H_
#define BRAVIK_MSGAPI_BYTE_ORDER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace msgapi {

// REQUIRES: offset + 2 (or 4) <= bytes.size(); callers check sizes first.
inline uint16_t GetLe16(std::string_view bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

inline uint32_t GetLe32(std::string_view bytes, size_t offset) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 3])) << 24;
}

// REQUIRES: offset + 2 (or 4) <= out.size().
inline void PutLe16(std::string& out, size_t offset, uint16_t v) {
  out[offset] = static_cast<char>(v & 0xFF);
  out[offset + 1] = static_cast<char>(v >> 8);
}

inline void PutLe32(std::string& out, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends at the end.
inline void AppendLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

inline void AppendLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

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

#endif  // BRAVIK_MSGAPI_BYTE_ORDER_H_

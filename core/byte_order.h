// Little-endian reading and writing of fixed-size integers: every FidoNet
// file Bravik reads or writes (*.MSG headers, packets, Squish and JAM bases,
// the nodelist index) stores them so. Fields are decoded one by one at their
// offsets, never by reading a C struct.
#ifndef BRAVIK_CORE_BYTE_ORDER_H_
#define BRAVIK_CORE_BYTE_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- Over raw bytes: REQUIRES p[0..1] (or p[0..3]) readable or writable -------

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

// ---- Over strings: REQUIRES offset + 2 (or 4) <= size; callers check sizes first

inline uint16_t GetLe16(std::string_view bytes, size_t offset) {
  return GetLe16(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

inline uint32_t GetLe32(std::string_view bytes, size_t offset) {
  return GetLe32(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

inline void PutLe16(std::string& out, size_t offset, uint16_t v) {
  PutLe16(reinterpret_cast<uint8_t*>(out.data() + offset), v);
}

inline void PutLe32(std::string& out, size_t offset, uint32_t v) {
  PutLe32(reinterpret_cast<uint8_t*>(out.data() + offset), v);
}

// Appends at the end.
inline void AppendLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

inline void AppendLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

#endif  // BRAVIK_CORE_BYTE_ORDER_H_

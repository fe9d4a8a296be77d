/*
 * Builds the quoted string in one pass, keeping valid UTF-8 sequences whole and escaping single
 * bytes where none decodes.
 */
#include "core/json.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  // The smallest code point that needs n bytes; a lower result is an overlong form and is refused,
  // as E0 80 80 is.
  unsigned min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  // The mask keeps the lead byte's payload: for C3 A9 it is 0x1F, leaving 3, and the loop then
  // makes 0xE9.
  unsigned cp = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void Escaped(std::string& out, unsigned value) {
  // Holds the six characters and terminator of any byte value.
  char buf[8];
  snprintf(buf, sizeof buf, "\\u%04x", value);
  out += buf;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7F) {
      Escaped(out, b);
    } else if (b >= 0x80) {
      if (const size_t n = Utf8Length(text, i); n > 0) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
      Escaped(out, b);
    } else {
      out += static_cast<char>(b);
    }
    ++i;
  }
  return out + "\"";
}

#include "address/nodelist_compile.h"

// Provisional: plain zone:net/node[.point] digits only.
BossAddress ParseBossAddress(std::string_view text) {
  BossAddress a;
  uint32_t parts[4] = {0, 0, 0, 0};
  int part = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  for (; i < text.size() && part < 4; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
    else if ((c == ':' && part == 0) || (c == '/' && part == 1) || (c == '.' && part == 2)) ++part;
    else if (c == '*' || c == '!' || c == '#') { a.refused = true; return a; }
    else break;
  }
  if (parts[3] != 0) { a.refused = true; return a; }
  a.valid = part >= 2;
  a.zone = parts[0]; a.net = parts[1]; a.node = parts[2];
  return a;
}

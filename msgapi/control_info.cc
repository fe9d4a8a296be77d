/*
 * Takes a message's control text apart and draws the full addresses of sender and recipient from
 * it. ConvertControlInfo cuts the text with SplitControlInfo, reads addresses with
 * ParseAddressInto and updates the caller's addresses in place. The pieces are views into the
 * given text, which must outlive them. CutLongControlLines works separately on the raw text and
 * shortens lines above the limit.
 */
#include "msgapi/control_info.h"

#include <cstdint>

namespace msgapi {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number of at most 16 bits' worth; false without a digit.
bool ReadNumber(std::string_view text, size_t* pos, uint16_t* out) {
  size_t p = *pos;
  if (p >= text.size() || !IsDigit(text[p])) return false;
  uint32_t v = 0;
  while (p < text.size() && IsDigit(text[p])) {
    // Adding stops once the value passes 0xFFFF, so v cannot overflow, while the remaining digits
    // are still consumed. 70000 is returned as 65535.
    if (v <= 0xFFFF) v = v * 10 + static_cast<uint32_t>(text[p] - '0');
    ++p;
  }
  *out = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
  *pos = p;
  return true;
}

// C atoi over the text: leading blanks, an optional sign, digits.
uint16_t LeadingNumber(std::string_view text) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
  uint32_t v = 0;
  while (p < text.size() && IsDigit(text[p]) && v <= 0xFFFF) v = v * 10 + static_cast<uint32_t>(text[p++] - '0');
  // Negative numbers wrap in 16 bits: "-1" becomes 65535. Text without digits gives 0.
  if (negative) v = 0u - v;
  return static_cast<uint16_t>(v);
}

// substr shortens the count to what is there, so an `s` shorter than the prefix compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view SkipBlanks(std::string_view s) {
  size_t p = 0;
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  return s.substr(p);
}

}  // namespace

std::vector<std::string_view> SplitControlInfo(std::string_view ctrl) {
  ctrl = ctrl.substr(0, ctrl.find('\0'));
  std::vector<std::string_view> out;
  size_t pos = 0;
  // When the text ends with \x01, pos equals the size here; the last piece is then empty and is
  // dropped. Text before the first \x01 becomes a piece too.
  while (pos <= ctrl.size()) {
    size_t next = ctrl.find('\x01', pos);
    std::string_view piece = ctrl.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (!piece.empty()) out.push_back(piece);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

bool ParseAddressInto(std::string_view text, NetAddr* addr) {
  // Parsing fills a copy, so a failure leaves *addr untouched and parts missing from the text keep
  // their old values: "5020/1" read into 2:450/10.3 gives 2:5020/1.3. Text behind the address is
  // ignored.
  NetAddr a = *addr;
  size_t p = 0;
  uint16_t first = 0;
  if (!ReadNumber(text, &p, &first)) return false;
  if (p < text.size() && text[p] == ':') {
    ++p;
    a.zone = first;
    if (!ReadNumber(text, &p, &a.net) || p >= text.size() || text[p] != '/') return false;
    ++p;
    if (!ReadNumber(text, &p, &a.node)) return false;
  } else if (p < text.size() && text[p] == '/') {
    ++p;
    a.net = first;
    if (!ReadNumber(text, &p, &a.node)) return false;
  } else {
    a.node = first;
  }
  if (p < text.size() && text[p] == '.') {
    ++p;
    if (!ReadNumber(text, &p, &a.point)) return false;
  }
  *addr = a;
  return true;
}

void ConvertControlInfo(std::string_view ctrl, NetAddr* orig, NetAddr* dest) {
  std::vector<std::string_view> kludges = SplitControlInfo(ctrl);
  for (std::string_view k : kludges) {
    if (!StartsWith(k, "INTL")) continue;
    NetAddr newDest = *dest;
    NetAddr newOrig = *orig;
    std::string_view rest = SkipBlanks(k.substr(4));
    // The destination comes first in INTL, then the origin. A failed parse is not an error here:
    // the copy simply keeps the address passed in.
    ParseAddressInto(rest, &newDest);
    size_t space = rest.find(' ');
    if (space != std::string_view::npos) ParseAddressInto(SkipBlanks(rest.substr(space)), &newOrig);
    // INTL is taken only if net and node of both addresses agree with those already known, so it
    // can add a zone or point but never redirect the message.
    if (newDest.net == dest->net && newDest.node == dest->node && newOrig.net == orig->net &&
        newOrig.node == orig->node) {
      *dest = newDest;
      *orig = newOrig;
    }
    // Only the first INTL line is considered, even when it was rejected.
    break;
  }
  // FMPT and TOPT are read after INTL, so their points win over one given there, whatever the
  // order in the text.
  for (std::string_view k : kludges) {
    if (StartsWith(k, "FMPT")) {
      orig->point = LeadingNumber(k.substr(4));
      break;
    }
  }
  for (std::string_view k : kludges) {
    if (StartsWith(k, "TOPT")) {
      dest->point = LeadingNumber(k.substr(4));
      break;
    }
  }
}

size_t CutLongControlLines(std::string* ctrl) {
  size_t cut = 0;
  std::string out;
  const std::string_view in(*ctrl);
  size_t pos = 0;
  while (pos < in.size()) {
    // The explicit length 2 keeps the NUL in the search set. Starting at pos + 1 skips the piece's
    // own first byte, so each round moves forward.
    const size_t end = in.find_first_of(std::string_view("\x01\0", 2), pos + 1);
    const size_t stop = end == std::string_view::npos ? in.size() : end;
    std::string_view piece = in.substr(pos, stop - pos);
    // The leading \x01 is not counted against the limit. Pieces that begin otherwise, such as the
    // closing NUL, are copied unchanged.
    if (piece[0] == '\x01' && piece.size() - 1 > kMaxControlLine) {
      piece = piece.substr(0, 1 + kMaxControlLine);
      ++cut;
    }
    out.append(piece);
    pos = stop;
  }
  // `in` is a view of *ctrl, so the string may be replaced only after the loop.
  if (cut > 0) *ctrl = std::move(out);
  return cut;
}

}  // namespace msgapi

/*
 * Builds one string from a message's names, subject, halved date and cleaned text and returns its
 * checksum, while raw messages are summed byte for byte.
 */
#include "recovery/fingerprint.h"

#include <cstring>
#include <string>

#include "core/checksum.h"
#include "message/cmsg.h"

namespace recovery {

namespace {

void AddField(std::string& key, const char* field, size_t size) {
  // strnlen stops at the field's size when no NUL ends it; the NUL added keeps "ab", "c" apart
  // from "a", "bc".
  key.append(field, ::strnlen(field, size));
  key.push_back('\0');
}

// The text without CR, LF and NUL, and without the blanks at its end.
void AddText(std::string& key, std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '\0'))
    --end;
  for (size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n' && c != '\0') key.push_back(c);
  }
}

}  // namespace

uint64_t Fingerprint(const cMSG& msg) {
  std::string key;
  key.reserve(128 + msg.body.size());
  AddField(key, msg.fromName, sizeof msg.fromName);
  AddField(key, msg.toName, sizeof msg.toName);
  AddField(key, msg.subject, sizeof msg.subject);
  // Dates 100 and 101 both give 50, but 102 gives 51.
  key += std::to_string(msg.date / 2);
  key.push_back('\0');
  AddText(key, msg.body);
  return Checksum(key);
}

uint64_t RawFingerprint(std::string_view bytes) { return Checksum(bytes); }

}  // namespace recovery

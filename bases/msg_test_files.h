// Test fixtures for *.MSG directories: stored messages put together byte by
// byte, independent of the header codec, so that tests check the codec and
// the base against the file layout itself.
#ifndef BRAVIK_BASES_MSG_TEST_FILES_H_
#define BRAVIK_BASES_MSG_TEST_FILES_H_

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace msgtest {

// Fields of a header to lay out by offset.
struct RawHeader {
  std::string from = "Sender Name";
  std::string to = "Recipient Name";
  std::string subject = "Subject";
  std::string date = "05 Jan 99  13:45:07";
  uint16_t timesRead = 0, destNode = 0, origNode = 0, cost = 0, origNet = 0, destNet = 0;
  uint8_t stamps[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint16_t replyTo = 0, attr = 0, nextReply = 0;
};

inline void PutLe16(std::string& b, size_t off, uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}

inline void PutField(std::string& b, size_t off, size_t size, const std::string& s) {
  std::memcpy(&b[off], s.data(), s.size() < size ? s.size() : size);
}

// The 190 header bytes of a stored message.
inline std::string HeaderBytes(const RawHeader& h) {
  std::string b(190, '\0');
  PutField(b, 0, 36, h.from);
  PutField(b, 36, 36, h.to);
  PutField(b, 72, 72, h.subject);
  PutField(b, 144, 20, h.date);
  PutLe16(b, 164, h.timesRead);
  PutLe16(b, 166, h.destNode);
  PutLe16(b, 168, h.origNode);
  PutLe16(b, 170, h.cost);
  PutLe16(b, 172, h.origNet);
  PutLe16(b, 174, h.destNet);
  std::memcpy(&b[176], h.stamps, 8);
  PutLe16(b, 184, h.replyTo);
  PutLe16(b, 186, h.attr);
  PutLe16(b, 188, h.nextReply);
  return b;
}

// A whole stored message: header, text, terminating NUL (unless withNul is
// false).
inline std::string MsgBytes(const RawHeader& h, const std::string& text, bool withNul = true) {
  std::string b = HeaderBytes(h) + text;
  if (withNul) b.push_back('\0');
  return b;
}

// A netmail message from "Ann" at 2:5020/10 to 2:5020/<node> (with INTL, so
// the zone is known).
inline std::string NetmailBytes(const std::string& to, int node, const std::string& subject = "Hi") {
  RawHeader h;
  h.from = "Ann";
  h.to = to;
  h.subject = subject;
  h.origNet = h.destNet = 5020;
  h.origNode = 10;
  h.destNode = static_cast<uint16_t>(node);
  return MsgBytes(h, "\x01INTL 2:5020/" + std::to_string(node) + " 2:5020/10\rHello\r");
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace msgtest

#endif  // BRAVIK_BASES_MSG_TEST_FILES_H_

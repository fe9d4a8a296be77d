// Test fixtures for packets: headers and packed messages put together byte
// by byte at their offsets, independent of the packet codec, so that tests
// check the readers against the layout itself.
#ifndef BRAVIK_BASES_PKT_TEST_FILES_H_
#define BRAVIK_BASES_PKT_TEST_FILES_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pkttest {

inline void Put16(std::string& b, size_t off, uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}

struct Header {
  uint16_t origNode = 128, destNode = 1, origNet = 5020, destNet = 5020;
  uint16_t version = 2;
  std::string password;  // at most 8 characters are written
  uint16_t qOrigZone = 2, qDestZone = 2, auxNet = 0;
  uint16_t capCopy = 0x0100, capWord = 0x0001;
  uint16_t origZone = 2, destZone = 2, origPoint = 0, destPoint = 0;
};

// A plain type 2 header (no capability word).
inline Header Plain2() {
  Header h;
  h.capCopy = 0;
  h.capWord = 0;
  h.origZone = h.destZone = 0;
  return h;
}

inline std::string HeaderBytes(const Header& h) {
  std::string b(58, '\0');
  Put16(b, 0, h.origNode);
  Put16(b, 2, h.destNode);
  Put16(b, 4, 2024);
  Put16(b, 6, 9);
  Put16(b, 8, 25);
  Put16(b, 16, 2400);
  Put16(b, 18, h.version);
  Put16(b, 20, h.origNet);
  Put16(b, 22, h.destNet);
  std::memcpy(&b[26], h.password.data(), h.password.size() < 8 ? h.password.size() : 8);
  Put16(b, 34, h.qOrigZone);
  Put16(b, 36, h.qDestZone);
  Put16(b, 38, h.auxNet);
  Put16(b, 40, h.capCopy);
  Put16(b, 44, h.capWord);
  Put16(b, 46, h.origZone);
  Put16(b, 48, h.destZone);
  Put16(b, 50, h.origPoint);
  Put16(b, 52, h.destPoint);
  return b;
}

struct Msg {
  uint16_t origNode = 128, destNode = 1, origNet = 5020, destNet = 5020, attr = 0x0001, cost = 0;
  std::string date = "05 Jan 99  13:45:07";
  std::string to = "Recipient", from = "Sender", subject = "Subject";
  std::string text = "Hello\r";
};

// The packed message: type word 2, the fixed part, the names and the text,
// each ended by a NUL (names are written as given, however long).
inline std::string MsgBytes(const Msg& m) {
  std::string b(34, '\0');
  Put16(b, 0, 2);
  Put16(b, 2, m.origNode);
  Put16(b, 4, m.destNode);
  Put16(b, 6, m.origNet);
  Put16(b, 8, m.destNet);
  Put16(b, 10, m.attr);
  Put16(b, 12, m.cost);
  std::memcpy(&b[14], m.date.data(), m.date.size() < 19 ? m.date.size() : 19);
  for (const std::string* s : {&m.to, &m.from, &m.subject, &m.text}) {
    b += *s;
    b.push_back('\0');
  }
  return b;
}

// Header, messages, the two-byte terminator, then the tail.
inline std::string Packet(const Header& h, const std::vector<Msg>& msgs, const std::string& tail = "") {
  std::string b = HeaderBytes(h);
  for (const Msg& m : msgs) b += MsgBytes(m);
  b += std::string(2, '\0');
  b += tail;
  return b;
}

// A message whose subject and text say which one it is.
inline Msg Numbered(int i) {
  Msg m;
  m.subject = "Message " + std::to_string(i);
  m.text = "\x01MSGID: 2:5020/128 " + std::to_string(1000 + i) + "\rText of message " + std::to_string(i) + "\r";
  return m;
}

}  // namespace pkttest

#endif  // BRAVIK_BASES_PKT_TEST_FILES_H_

/*
 * Turns key and value fields into a checksummed text and back, and keeps one such text in a file
 * that is overwritten in place. Both ways of reading a file go through DecodeRecord, which accepts
 * only a whole record. RecordFile tracks in pending_ whether the file may still announce a step,
 * so that Clear can skip a needless write. Open must come first, since Read and Write use the
 * handle it sets.
 */
#include "recovery/record_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::string_view kFirstLine = "bravik-record 1\n";
constexpr std::string_view kCleared = "cleared\n";

inline bool NeedsEscape(char c) {
  // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
  // for a control character. Bytes from 0x80 up are written as they are.
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f || c == '%';
}

void Escape(std::string_view v, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  if (std::none_of(v.begin(), v.end(), [](char c) { return NeedsEscape(c); })) {
    out += v;
    return;
  }
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (NeedsEscape(c)) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view v, std::string& out) {
  out.clear();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // Both hex digits must lie inside the value: %4 at its end is refused, while in %41 the last
    // index, 2, is still below the size, 3.
    if (i + 2 >= v.size()) return false;
    int hi = HexValue(v[i + 1]);
    int lo = HexValue(v[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string Hex64(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) hex[static_cast<size_t>(i)] = kDigits[v & 15];
  return hex;
}

}  // namespace

void Record::Add(std::string_view key, std::string_view value) { fields.emplace_back(key, value); }
void Record::Add(std::string_view key, uint64_t value) { fields.emplace_back(key, std::to_string(value)); }

const std::string* Record::Get(std::string_view key) const {
  for (const auto& [k, v] : fields)
    if (k == key) return &v;
  return nullptr;
}

// The whole value must be digits: 12a fails although out is already set to 12, so out counts only
// when the result is true.
bool Record::GetNumber(std::string_view key, uint64_t& out) const {
  const std::string* v = Get(key);
  if (v == nullptr || v->empty()) return false;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  return ec == std::errc() && end == v->data() + v->size();
}

std::vector<std::string> Record::All(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields)
    if (k == key) out.push_back(v);
  return out;
}

// Keys are written unescaped, so a key must hold no blank or newline and must not be "end", which
// DecodeRecord takes for the closing line.
std::string EncodeRecord(const Record& r) {
  size_t size = kFirstLine.size() + 22;
  for (const auto& [k, v] : r.fields) size += k.size() + v.size() + 2;
  std::string text;
  text.reserve(size + 64);
  text += kFirstLine;
  for (const auto& [k, v] : r.fields) {
    text += k;
    text += ' ';
    Escape(v, text);
    text += '\n';
  }
  const std::string sum = Hex64(Checksum(text));
  text += "end ";
  text += sum;
  text += '\n';
  return text;
}

bool DecodeRecord(std::string_view text, Record& out) {
  out.fields.clear();
  if (!text.starts_with(kFirstLine)) return false;
  size_t pos = kFirstLine.size();
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    std::string_view line = text.substr(pos, nl - pos);
    if (line.starts_with("end ")) {
      // The first end line decides; what follows it is ignored, since a short record written over
      // a longer one leaves the old tail in the file.
      return line.substr(4) == Hex64(Checksum(text.substr(0, pos)));
    }
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    std::string value;
    if (!Unescape(line.substr(blank + 1), value)) return false;
    out.fields.emplace_back(std::string(line.substr(0, blank)), std::move(value));
    pos = nl + 1;
  }
  return false;
}

bool RecordFile::Open(const std::string& path) {
  path_ = path;
  pending_ = true;  // unknown until read
  file_ = platform::Open(path, platform::OpenMode::ReadWriteCreate);
  return file_.IsOpen();
}

bool RecordFile::Read(Record& out) {
  out.fields.clear();
  int64_t size = file_.IsOpen() ? file_.Size() : -1;
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  pending_ = size > 0 && file_.PRead(text.data(), text.size(), 0) && DecodeRecord(text, out);
  return pending_;
}

bool RecordFile::Write(const Record& r) {
  std::string text = EncodeRecord(r);
  // Set before the write, so that after a failed one Clear still overwrites whatever part reached
  // the file.
  pending_ = true;
  return file_.PWrite(text.data(), text.size(), 0);
}

bool RecordFile::Clear() {
  if (!pending_) return true;
  pending_ = false;
  // Eight bytes over the start are enough: the first line no longer matches, and the rest of the
  // old record may stay.
  if (file_.PWrite(kCleared.data(), kCleared.size(), 0)) return true;
  // A record that cannot be overwritten (a full disk) is removed instead.
  Remove();
  return !platform::FileExists(path_);
}

void RecordFile::Remove() {
  if (!file_.IsOpen()) return;
  file_.Close();
  platform::RemoveFile(path_);
}

bool ReadRecordAt(const std::string& path, Record& out) {
  std::string text;
  return platform::ReadFile(path, text) && DecodeRecord(text, out);
}

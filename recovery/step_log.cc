#include "recovery/step_log.h"

#include <cerrno>

#include "core/byte_order.h"
#include "core/checksum.h"

namespace recovery {

namespace {

constexpr std::string_view kMagic = "BVLOG1\n";
constexpr size_t kFixed = 4 + 1 + 8;  // length, mark, step
constexpr size_t kSum = 8;
constexpr size_t kMaxEntry = size_t{16} << 20;

void AppendLe64(std::string& out, uint64_t v) {
  AppendLe32(out, static_cast<uint32_t>(v));
  AppendLe32(out, static_cast<uint32_t>(v >> 32));
}

uint64_t GetLe64(std::string_view in, size_t at) {
  return uint64_t{GetLe32(in, at)} | (uint64_t{GetLe32(in, at + 4)} << 32);
}

uint16_t GetLe16At(std::string_view in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | (static_cast<uint8_t>(in[at + 1]) << 8));
}

bool DecodeFields(std::string_view in, Record& out) {
  size_t at = 0;
  while (at < in.size()) {
    if (at + 2 > in.size()) return false;
    const size_t klen = GetLe16At(in, at);
    at += 2;
    if (at + klen + 4 > in.size()) return false;
    std::string key(in.substr(at, klen));
    at += klen;
    const size_t vlen = GetLe32(in, at);
    at += 4;
    if (vlen > in.size() - at) return false;
    out.fields.emplace_back(std::move(key), std::string(in.substr(at, vlen)));
    at += vlen;
  }
  return true;
}

// "run-<process token>-<time>-<n>.bvl": n counts the logs one process made.
std::string UniqueName(int n) {
  return "run-" + platform::ProcessToken() + "-" + std::to_string(platform::Now()) + "-" + std::to_string(n) +
         std::string(kLogExt);
}

}  // namespace

std::string EncodeEntry(const LogEntry& e) {
  std::string out;
  size_t size = kFixed + kSum;
  for (const auto& [k, v] : e.fields.fields) size += 6 + k.size() + v.size();
  out.reserve(size);
  AppendLe32(out, 0);  // the length, filled in below
  out.push_back(static_cast<char>(e.mark));
  AppendLe64(out, e.step);
  for (const auto& [k, v] : e.fields.fields) {
    out.push_back(static_cast<char>(k.size() & 0xff));
    out.push_back(static_cast<char>((k.size() >> 8) & 0xff));
    out.append(k);
    AppendLe32(out, static_cast<uint32_t>(v.size()));
    out.append(v);
  }
  const uint32_t len = static_cast<uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((len >> (8 * i)) & 0xff);
  AppendLe64(out, Checksum(out));
  return out;
}

bool DecodeLog(std::string_view bytes, std::vector<LogEntry>& out) {
  out.clear();
  if (!bytes.starts_with(kMagic)) return bytes.size() < kMagic.size() && kMagic.starts_with(bytes);
  size_t at = kMagic.size();
  while (at + kFixed + kSum <= bytes.size()) {
    const size_t len = GetLe32(bytes, at);
    if (len < kFixed - 4 || len > kMaxEntry || len > bytes.size() - at - 4 - kSum) break;
    const std::string_view whole = bytes.substr(at, 4 + len);
    if (GetLe64(bytes, at + 4 + len) != Checksum(whole)) break;
    LogEntry e;
    const uint8_t mark = static_cast<uint8_t>(whole[4]);
    if (mark < 1 || mark > 3) break;
    e.mark = static_cast<Mark>(mark);
    e.step = GetLe64(whole, 5);
    if (!DecodeFields(whole.substr(kFixed), e.fields)) break;
    out.push_back(std::move(e));
    at += 4 + len + kSum;
  }
  return true;
}

bool StepLog::Create(const std::string& dir) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string path = platform::JoinPath(dir, UniqueName(attempt));
    platform::File f = platform::Open(path, platform::OpenMode::CreateNew);
    if (!f.IsOpen()) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (!f.TryLockWhole()) {
      // Another copy, looking for the logs of dead runs, took the new file
      // before we did: it is that copy's to look at (an empty log settles
      // to nothing); this run takes another name.
      if (errno == EWOULDBLOCK) continue;
      return false;
    }
    if (!f.PWrite(kMagic.data(), kMagic.size(), 0)) {
      const int err = errno;
      f.Close();
      platform::RemoveFile(path);
      errno = err;
      return false;
    }
    file_ = std::move(f);
    path_ = std::move(path);
    end_ = kMagic.size();
    pending_.clear();
    return true;
  }
  return false;
}

bool StepLog::Adopt(const std::string& path, std::vector<LogEntry>& entries, bool& damaged) {
  damaged = false;
  platform::File f = platform::OpenOwn(path, false);
  if (!f.IsOpen()) return false;
  if (!f.TryLockWhole()) return false;
  const int64_t size = f.Size();
  std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size < 0 || (size > 0 && !f.PRead(bytes.data(), bytes.size(), 0))) return false;
  damaged = !DecodeLog(bytes, entries);
  file_ = std::move(f);
  path_ = path;
  // Appends go behind the whole entries; a torn tail is overwritten.
  size_t good = kMagic.size();
  for (const LogEntry& e : entries) good += EncodeEntry(e).size();
  end_ = damaged ? static_cast<uint64_t>(bytes.size()) : good;
  if (!damaged && bytes.size() < kMagic.size()) {
    file_.PWrite(kMagic.data(), kMagic.size(), 0);
    end_ = kMagic.size();
  }
  pending_.clear();
  return true;
}

void StepLog::AppendLater(const LogEntry& e) { pending_ += EncodeEntry(e); }

bool StepLog::Append(const LogEntry& e) {
  pending_ += EncodeEntry(e);
  return Flush();
}

bool StepLog::Flush() {
  if (pending_.empty()) return true;
  if (!file_.IsOpen()) return false;
  if (!file_.PWrite(pending_.data(), pending_.size(), end_)) return false;
  end_ += pending_.size();
  pending_.clear();
  return true;
}

bool StepLog::Sync() { return Flush() && file_.DataSync(); }

void StepLog::Remove() {
  if (!file_.IsOpen()) return;
  // The name goes first, while the lock is still held: no other copy can
  // take the log of a live run for a dead one's.
  platform::RemoveFile(path_);
  file_.Close();
  pending_.clear();
}

void StepLog::Close() {
  Flush();
  file_.Close();
}

bool ReadLogAt(const std::string& path, std::vector<LogEntry>& entries, bool& live) {
  live = false;
  platform::File f = platform::Open(path, platform::OpenMode::Read);
  if (!f.IsOpen()) return false;
  std::string bytes;
  if (!platform::ReadFile(path, bytes)) return false;
  // A lock taken only to look is given back at once.
  live = !f.TryLockWhole();
  return DecodeLog(bytes, entries);
}

}  // namespace recovery

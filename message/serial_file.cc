/*
 * Keeps a serial counter in a small text file; both entry points lock it before reading the stored
 * end, so cooperating runs cannot reserve from the same value.
 */
#include "message/serial_file.h"

#include <cstdio>
#include <cstdlib>

#include "core/platform.h"

namespace {

// The file's one line: eight hex digits and a line feed.
constexpr size_t kLine = 9;

bool ReadEnd(platform::File& f, uint32_t& end) {
  char buf[kLine + 1] = {};
  if (f.Size() != static_cast<int64_t>(kLine) || !f.PRead(buf, kLine, 0) || buf[8] != '\n') return false;
  char* stop = nullptr;
  end = static_cast<uint32_t>(std::strtoul(buf, &stop, 16));
  // A non-hex character stops strtoul early, and the line is refused.
  return stop == buf + 8;
}

bool WriteEnd(platform::File& f, uint32_t end) {
  char buf[kLine + 1];
  std::snprintf(buf, sizeof buf, "%08x\n", end);
  // Truncating removes leftovers of longer content, which ReadEnd would refuse by size.
  return f.PWrite(buf, kLine, 0) && f.Truncate(kLine) && f.DataSync();
}

}  // namespace

bool ReserveSerials(const std::string& path, uint32_t floor, uint32_t count, uint32_t& first) {
  platform::File f = platform::OpenOwn(path, true);
  if (!f.IsOpen() || !f.LockWhole()) return false;
  uint32_t end = 0;
  // With floor 0x100, a stored 0x180 wins; 0x80 or an unreadable line gives 0x100.
  first = ReadEnd(f, end) && SerialAfter(end, floor) ? end : floor;
  return WriteEnd(f, first + count) && f.Close();
}

void GiveBackSerials(const std::string& path, uint32_t end, uint32_t next) {
  platform::File f = platform::OpenOwn(path, false);
  if (!f.IsOpen() || !f.LockWhole()) return;
  uint32_t stored = 0;
  if (ReadEnd(f, stored) && stored == end) WriteEnd(f, next);
}

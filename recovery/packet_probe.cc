/*
 * Checks and repairs packets for the settling of interrupted steps. A message is known by its
 * offset, size and PackedSum, which PacketHolds compares with the file before anything relies on
 * it; the two cutting functions then remove what a killed run left or had already moved.
 * UnpackedAt steps through packet data and passes each message to ToUnpacked, which gives it the
 * form it has in a base.
 */
#include "recovery/packet_probe.h"

#include <algorithm>
#include <cerrno>

#include "bases/pkt_format.h"
#include "bases/pkt_reader.h"
#include "core/checksum.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "message/via.h"

namespace recovery {

uint64_t PackedSum(std::string_view bytes) {
  // Leaves out two bytes at each end: of 10 bytes, the 6 at positions 2 to 7 are summed. Under 4
  // bytes there is no room for both words, and the sum is 0.
  return bytes.size() < 4 ? 0 : Checksum(bytes.substr(2, bytes.size() - 4));
}

bool IsFile(const std::string& path, uint64_t dev, uint64_t ino) {
  const platform::FileInfo info = platform::StatSize(path);
  if (!info.exists) return false;
  return (dev == 0 && ino == 0) || (info.dev == dev && info.ino == ino);
}

bool PacketHolds(const std::string& path, uint64_t offset, uint64_t size, uint64_t sum) {
  platform::File f = platform::Open(path, platform::OpenMode::Read);
  const int64_t have = f.IsOpen() ? f.Size() : -1;
  if (size < 4 || have < 0 || static_cast<uint64_t>(have) < offset + size) return false;
  std::string bytes(size, '\0');
  if (!f.PRead(bytes.data(), bytes.size(), offset)) return false;
  return bytes[0] == 2 && bytes[1] == 0 && PackedSum(bytes) == sum;
}

void CutBack(const std::string& path, uint64_t offset) {
  platform::File f = platform::Open(path, platform::OpenMode::ReadWrite);
  const int64_t size = f.IsOpen() ? f.Size() : -1;
  // Something must stand behind the two terminator bytes: with offset 500, a file of 502 bytes is
  // left alone and one of 640 is cut to 502.
  if (size < 0 || static_cast<uint64_t>(size) <= offset + 2 || offset < kPktHeaderSize) return;
  char word[2];
  if (!f.PRead(word, 2, offset) || word[0] != 0 || word[1] != 0) return;
  if (!f.Truncate(offset + 2) || !f.Close())
    Log().Level(100) << "Unable to restore packet " << path << ". Errno: " << ErrnoText(errno) << '\n';
}

bool CutMovedOut(const std::string& packet, std::vector<PackedRef> cuts) {
  std::sort(cuts.begin(), cuts.end(), [](const PackedRef& a, const PackedRef& b) { return a.offset < b.offset; });
  switch (PktBase::CutMessages(packet, cuts)) {
    case PktBase::Cut::Done:
      if (!cuts.empty())
        Log().Level(102) << cuts.size() << " message(s) moved out of PKT '" << packet
                         << "' by an interrupted run: cut out" << '\n';
      return true;
    case PktBase::Cut::Changed:
      Log().Level(100) << "PKT '" << packet << "' does not hold the messages an interrupted run moved out of it: "
                       << "left as it is" << '\n';
      // Counts as settled like a cut that was made; only a failed read or write gives false.
      return true;
    case PktBase::Cut::Failed: break;
  }
  return false;
}

void ToUnpacked(const PktMsg& packed, cMSG& msg) {
  PackedToMsg(packed, msg);
  DeleteOurVia(msg, msg.vias);
  DeleteOurVia(msg, msg.kludges);
}

bool UnpackedAt(std::string_view data, size_t& pos, cMSG& msg) {
  PktMsg m;
  // A failed read returns before msg is touched, so it keeps its old content.
  if (pos < kPktHeaderSize || ReadPackedMsg(data, pos, m) != PktRead::Message) return false;
  msg.Clear();
  ToUnpacked(m, msg);
  return true;
}

std::string GiveBackTempDir(const std::string& packet) { return std::string(platform::DirPart(packet)); }

}  // namespace recovery

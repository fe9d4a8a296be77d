#include "outbound/settle.h"

#include <string>
#include <vector>

#include "core/platform.h"
#include "outbound/move_record.h"
#include "outbound/node_hold.h"
#include "outbound/outbound_settings.h"
#include "outbound/unpack.h"
#include "outbound/unpack_record.h"
#include "recovery/record_file.h"

namespace {

// The directories that may hold records: every outbound directory with its
// point directories.
std::vector<std::string> RecordDirs() {
  std::vector<std::string> dirs;
  for (const std::string& dir : OutboundDirs()) {
    dirs.push_back(dir);
    std::vector<platform::DirEntry> points;
    if (!platform::ListDir(dir, "*.PNT", points)) continue;
    for (const platform::DirEntry& e : points)
      if (e.info.isDir) dirs.push_back(platform::JoinPath(dir, e.name));
  }
  if (OutboundCfg().HasApktDir()) dirs.push_back(platform::StripTrailingSlash(OutboundCfg().apktDir));
  return dirs;
}

// A route record is named after its node: "<node base>.bvj".
void SettleRouteRecord(const std::string& path) {
  NodeHold* hold = nullptr;
  std::string base = path.substr(0, path.size() - kRecordExt.size());
  HoldNode(base, &hold);  // settles the record when the node is ours
}

}  // namespace

// "<packet>.bvj": an unpack. One whose first record was cut short is
// resumed from the start by the next unpack of the outbound.
void SettleUnpackRecord(const std::string& path, const std::string& stem) {
  Record r;
  UnpackProgress unpack;
  if (ReadRecordAt(path, r) && ReadUnpackRecord(r, unpack)) {
    SettleOldUnpack(unpack);
  } else if (!platform::FileExists(ClaimedName(stem))) {
    platform::RemoveFile(path);
  }
}

// Unpacks are resumed before routes are settled: a resumed unpack finds the
// message it was writing by the number of messages its target held, which
// the deletions of settled routes would change.
void SettleLeftRecords() {
  std::vector<std::string> routes;
  for (const std::string& dir : RecordDirs()) {
    std::vector<platform::DirEntry> records;
    if (!platform::ListDir(dir, std::string("*") + std::string(kRecordExt), records)) continue;
    for (const platform::DirEntry& e : records) {
      if (e.info.isDir) continue;
      const std::string path = platform::JoinPath(dir, e.name);
      const std::string stem = path.substr(0, path.size() - kRecordExt.size());
      if (platform::FilePart(stem).find('.') == std::string_view::npos)
        routes.push_back(path);  // "<node>.bvj"
      else
        SettleUnpackRecord(path, stem);
    }
  }
  for (const std::string& path : routes) SettleRouteRecord(path);
  ReleaseHeldNodes();
}

void SayLeftRecords() {
  for (const std::string& dir : RecordDirs()) {
    std::vector<platform::DirEntry> records;
    if (!platform::ListDir(dir, std::string("*") + std::string(kRecordExt), records)) continue;
    for (const platform::DirEntry& e : records)
      if (!e.info.isDir) SayLeftRecord(platform::JoinPath(dir, e.name));
  }
}

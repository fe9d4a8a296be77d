#include "outbound/settle.h"

#include <string>
#include <vector>

#include "core/platform.h"
#include "outbound/node_hold.h"
#include "outbound/record_file.h"
#include "outbound/unpack.h"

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
  return dirs;
}

// A route record is named after its node: "<node base>.bvj".
void SettleRouteRecord(const std::string& path) {
  NodeHold* hold = nullptr;
  std::string base = path.substr(0, path.size() - kRecordExt.size());
  HoldNode(base, &hold);  // settles the record when the node is ours
}

}  // namespace

void SettleLeftRecords() {
  for (const std::string& dir : RecordDirs()) {
    std::vector<platform::DirEntry> records;
    if (!platform::ListDir(dir, std::string("*") + std::string(kRecordExt), records)) continue;
    for (const platform::DirEntry& e : records) {
      if (e.info.isDir) continue;
      const std::string path = platform::JoinPath(dir, e.name);
      Record r;
      const std::string* kind = ReadRecordAt(path, r) ? r.Get("kind") : nullptr;
      if (kind != nullptr && *kind == "unpack") continue;  // ResumeUnpacks
      SettleRouteRecord(path);
    }
  }
  ReleaseHeldNodes();
}

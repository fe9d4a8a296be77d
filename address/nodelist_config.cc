// The `Nodelist:` and `MaxNodelistAge:` keywords and finding the newest
// nodelist file.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "address/nodelist.h"
#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/sys_error.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
// The largest limit in days whose seconds fit an unsigned 32-bit number.
constexpr long long kMaxNodelistAgeDays = UINT32_MAX / kSecondsPerDay;

// The value of an all-digit extension; -1 when it holds anything else. An
// empty extension is 0. Very long numbers saturate.
long long ExtensionValue(std::string_view ext) {
  long long value = 0;
  for (char c : ext) {
    if (c < '0' || c > '9') return -1;
    if (value < 100000000000000000LL) value = value * 10 + (c - '0');
  }
  return value;
}

constexpr long long kDaysPerYear = 366;
constexpr long long kHalfYear = 183;

// Where the year turns among the day numbers of the lists found: when they
// span more than half a year, in the widest gap between them (the gap from
// the highest round to the lowest counts too). The highest number before
// that turn, whose lists belong to the next year; -1 when the year does not
// turn (or the numbers are no day numbers).
long long YearTurn(std::vector<long long> values) {
  std::sort(values.begin(), values.end());
  if (values.empty() || values.back() > kDaysPerYear || values.back() - values.front() <= kHalfYear) return -1;
  long long turn = -1;
  long long widest = values.front() + kDaysPerYear - values.back();  // round the end of the year
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i + 1] - values[i] > widest) {
      widest = values[i + 1] - values[i];
      turn = values[i];
    }
  }
  return turn;
}

// The directory entry of a wildcard name with the newest numeric extension
// (the highest, the next year's counted above this year's); the first seen
// wins a tie.
bool NewestMatch(const std::string& dir, std::string_view pattern, std::string& name) {
  std::vector<platform::DirEntry> found;
  if (!platform::ListDir(dir.empty() ? "." : dir, pattern, found)) return false;
  std::vector<std::pair<long long, const std::string*>> lists;
  std::vector<long long> values;
  for (const platform::DirEntry& e : found) {
    if (e.info.isDir) continue;
    size_t dot = e.name.rfind('.');
    if (dot == std::string::npos) continue;
    long long value = ExtensionValue(std::string_view(e.name).substr(dot + 1));
    if (value < 0) continue;
    lists.emplace_back(value, &e.name);
    values.push_back(value);
  }
  const long long turn = YearTurn(values);
  long long best = -1;
  for (const auto& [value, file] : lists) {
    const long long newness = value <= turn ? value + kDaysPerYear : value;
    if (newness > best) {
      best = newness;
      name = *file;
    }
  }
  return best >= 0;
}

}  // namespace

bool FindNodelist(const std::string& given, std::string& path) {
  std::string name = platform::NormalizePath(given);
  std::string dir(platform::DirPart(name));
  const std::string file(platform::FilePart(name));
  if (!platform::IsAbsolute(name) && !Cfg().nodelistPath.empty()) {
    dir = dir.empty() ? Cfg().nodelistPath : platform::JoinPath(Cfg().nodelistPath, dir);
    name = platform::JoinPath(dir, file);
  }
  if (name.find_first_of("*?") == std::string::npos) {
    path = name;
  } else {
    std::string winner;
    if (!NewestMatch(dir, file, winner)) return false;
    path = dir.empty() ? winner : platform::JoinPath(dir, winner);
  }
  // The path must fit the index entry with its closing NUL.
  if (path.size() >= kEntryPathSize) return false;
  platform::TextReader probe;
  if (!probe.Open(path)) return false;
  probe.Close();
  return true;
}

int NodelistKeyword() {
  ConfigReader& r = Reader();
  const std::string name = r.GetParameter();
  if (name.empty()) {
    r.ConfigError("Missed parameter: nodelist name or mask.");
    return -1;
  }
  uint32_t zone = 0;
  long z = r.GetNumber16();
  if (z != -3) {
    if (z < 1 || z > 65535) {
      r.ConfigError("Zone number must be between 1 and 65535");
      return -1;
    }
    zone = static_cast<uint32_t>(z);
  }
  std::string path;
  errno = 0;
  if (!FindNodelist(name, path)) {
    const bool irregular = errno == EINVAL || errno == EISDIR;
    const int err = errno != 0 ? errno : ENOENT;
    r.ConfigError(irregular ? "Nodelist is not a regular file." : "Nodelist not found.",
                  "Nodelist '" + name + "' " + (irregular ? "is not a regular file" : "not found" + Because(err)));
    return -1;
  }
  platform::FileInfo info = platform::Stat(path);
  if (!info.exists) {
    Log().Level(100) << "Unable to get information about nodelist '" << path << "'" << Because(errno) << '\n';
    return -1;
  }
  NodelistEntry entry{path, static_cast<uint32_t>(info.mtime), zone};
  Log().Level(105) << "NTime : " << entry.mtime << '\n';
  NodeListSet().entries.push_back(entry);
  return 0;
}

int MaxNodelistAgeKeyword() {
  ConfigReader& r = Reader();
  NodeLists& lists = NodeListSet();
  if (lists.maxAgeSet) {
    r.ConfigError("Max nodelists age already set.");
    return -1;
  }
  long long days = r.GetNumber();
  if (days < 1 || days > kMaxNodelistAgeDays) {
    r.ConfigError("Parameter must be a number great than 0.");
    return -1;
  }
  lists.maxAge = static_cast<uint32_t>(days) * kSecondsPerDay;
  lists.maxAgeSet = true;
  return 0;
}

std::string NodeLists::NodelistNames() const {
  std::string out;
  for (const NodelistEntry& e : entries) {
    if (!out.empty()) out += ", ";
    out += platform::FilePart(e.path);
  }
  return out;
}

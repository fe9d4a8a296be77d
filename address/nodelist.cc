// The nodelist index file: rebuild test, compile, load.
#include "address/nodelist.h"

#include <cstring>
#include <string>

#include "address/nodelist_compile.h"
#include "core/byte_order.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"

namespace {

// Check points of the nodelist index.
enum : uint32_t {
  // LoadIndex stores one of these in CheckPoint before each phase, so the variable names the phase
  // entered last.
  kCheckIndexIsCurrent = 2201,
  kCheckCompileIndex = 2202,
  kCheckLoadIndex = 2203,
};

// Lines are read in pieces of at most this many characters.
constexpr size_t kMaxNodelistLine = 509;

void LogLine(unsigned level, const std::string& text) { Log().Level(level) << text << '\n'; }

}  // namespace

void ResetNodeLists() { NodeListSet().Reset(); }

const std::string& IndexFileName() { return Cfg().indexFile; }

NodeLists& NodeListSet() {
  static NodeLists nodeLists;
  return nodeLists;
}

void NodeLists::Reset() {
  entries.clear();
  tree.Clear();
  maxAgeSet = false;
  maxAge = 0;
  checkingOff = false;
}

// ---- Age test -------------------------------------------------------------------

void NodeLists::AgeTest(const NodelistEntry& entry, bool rebuildTest) {
  // Once checking is off, later entries are neither tested nor logged, so the warning appears once
  // until Reset, even when a rebuild tests the entries again.
  if (!maxAgeSet || checkingOff) return;
  const int64_t now = static_cast<int64_t>(platform::Now());
  int64_t age = now - static_cast<int64_t>(entry.mtime);
  if (age < 0) age = 0;  // a file time in the future is a fresh list
  // An age equal to the limit still passes: with maxAge 86400, an age of 86401 is the first to
  // turn checking off.
  if (age <= static_cast<int64_t>(maxAge)) return;
  LogLine(102, "Nodelist '" + entry.path + "' too old.");
  LogLine(102, "Checking existance in nodelists turned off.");
  checkingOff = true;
  if (rebuildTest) {
    Log().Level(105) << "Time  : " << static_cast<long long>(now) << '\n';
    Log().Level(105) << "NTime : " << entry.mtime << '\n';
  }
  Log().Level(105) << "Age   : " << static_cast<long long>(age) << '\n';
  Log().Level(105) << "MaxAge: " << maxAge << '\n';
}

// ---- Rebuild test ---------------------------------------------------------------

bool NodeLists::IndexIsCurrent() {
  // Reads the header in file order, that is signature, entry count and one fixed-size record per
  // configured list, and returns false at the first difference, which makes LoadIndex rebuild. The
  // tree behind the header is not examined here.
  const std::string& name = IndexFileName();
  if (!platform::FileExists(name)) {
    LogLine(102, "Index file not found. Create new index file.");
    return false;
  }
  platform::File f = platform::Open(name, platform::OpenMode::ReadWrite);
  if (!f.IsOpen()) {
    LogLine(100, "Unable to open index file.");
    return false;
  }
  uint8_t head[kIndexHeaderSize];
  if (!f.ReadExact(head, 4)) {
    LogLine(100, "Error reading index file.");
    return false;
  }
  if (GetLe32(head) != kIndexSignature) {
    LogLine(100, "Index file from old version of Bravik. Recompile need.");
    return false;
  }
  if (!f.ReadExact(head + 4, 4)) {
    LogLine(100, "Error reading index file.");
    return false;
  }
  if (GetLe32(head + 4) != static_cast<uint32_t>(count())) {
    LogLine(102, "Some nodelists is changed. Recompile need.");
    return false;
  }
  // All entries in one read; a short file fails at the first missing entry.
  std::string stored(entries.size() * kEntrySize, '\0');
  ssize_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the buffer is full, the
  // file ends or an error occurs.
  while (static_cast<size_t>(got) < stored.size()) {
    ssize_t n = f.Read(stored.data() + got, stored.size() - static_cast<size_t>(got));
    if (n <= 0) break;
    got += n;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entry i needs (i + 1) * kEntrySize bytes. With one and a half records read, entry 0 is still
    // compared and entry 1 reports the read error.
    if (static_cast<size_t>(got) < (i + 1) * kEntrySize) {
      LogLine(100, "Error reading index file.");
      return false;
    }
    AgeTest(entries[i], true);
    uint8_t wanted[kEntrySize];
    EncodeEntry(entries[i], wanted);
    // Records are compared by position, so swapping two different lists in the configuration also
    // forces a rebuild.
    if (std::memcmp(wanted, stored.data() + i * kEntrySize, kEntrySize) != 0) {
      LogLine(102, "Some nodelists is changed. Recompile need.");
      return false;
    }
  }
  return true;
}

// ---- Compile --------------------------------------------------------------------

bool NodeLists::CompileNodelist(NodelistCompiler& compiler, const NodelistEntry& entry) {
  LogLine(102, "Compile nodelist '" + entry.path + "'...");
  // The compiler is shared by all lists of a run, so each list adds to the same tree and a point
  // list can find boss nodes from a nodelist above it.
  compiler.BeginNodelist(entry.defaultZone);
  std::string text;
  if (!platform::ReadFile(entry.path, text)) {
    LogLine(100, "Unable to open nodelist '" + entry.path + "'");
    return false;
  }
  std::string_view line;
  std::string error;
  // NextNodelistLine advances pos itself, and line points into text, which must stay unchanged
  // during the loop.
  for (size_t pos = 0; NextNodelistLine(text, pos, line, kMaxNodelistLine);) {
    // A line that starts with Ctrl-Z arrives here empty, because NextNodelistLine cuts the line
    // there, and is skipped instead of being refused.
    if (line.empty() || line[0] == ';') continue;
    if (!compiler.CompileLine(line, error)) {
      LogLine(100, error);
      return false;
    }
  }
  // Points without a boss are only logged; the list still counts as compiled.
  if (const uint32_t orphans = compiler.TakeOrphanPoints()) {
    LogLine(100, "Nodelist '" + entry.path + "': points left out, their boss node not listed: " +
                     std::to_string(orphans) + " (is the point list above its nodelist?)");
  }
  LogLine(102, "Done");
  return true;
}

int NodeLists::CompileInMemory() {
  NodelistCompiler compiler;
  for (const NodelistEntry& e : entries)
    if (!CompileNodelist(compiler, e)) return 0;
  std::vector<uint32_t> words;
  // Encoding and decoding again puts the tree through the same decoder that ReadTree uses for the
  // index file.
  compiler.tree().Encode(words);
  const std::string bytes = EncodeTreeBytes(words);
  return tree.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ? 1 : 0;
}

int NodeLists::CompileIndex() {
  const std::string& name = IndexFileName();
  // This empties an existing index before any list is compiled, so a failure further on leaves no
  // old index to fall back on.
  platform::File f = platform::Open(name, platform::OpenMode::CreateTruncate);
  if (!f.IsOpen()) {
    LogLine(100, "Unable to create index file.");
    return 0;
  }
  // A zero header until the tree is complete: an index left by a failed
  // compile is rebuilt at the next start.
  const std::string zeros(kIndexHeaderSize + entries.size() * kEntrySize, '\0');
  // The zeros also take up the header's full size, so the tree written next starts at the offset
  // where ReadTree looks for it.
  if (!f.Write(zeros)) {
    LogLine(100, "Unable to write temporary header to index file.");
    return 0;
  }
  {
    NodelistCompiler compiler;
    for (const NodelistEntry& e : entries) {
      if (!CompileNodelist(compiler, e)) return 0;
    }
    std::vector<uint32_t> words;
    compiler.tree().Encode(words);
    // The tree goes out in one write; it begins with a list length.
    if (!f.Write(EncodeTreeBytes(words))) {
      LogLine(100, "Unable to write Elems");
      return 0;
    }
  }
  if (!f.Seek(0)) {
    LogLine(100, "Unable to set pointer to begin of index file.");
    return 0;
  }
  uint8_t word[4];
  PutLe32(word, kIndexSignature);
  if (!f.Write(word, 4)) {
    LogLine(100, "Unable to write signature to index file.");
    return 0;
  }
  PutLe32(word, static_cast<uint32_t>(count()));
  if (!f.Write(word, 4)) {
    LogLine(100, "Unable to write Nodelist counter to index file.");
    return 0;
  }
  for (const NodelistEntry& e : entries) {
    // Needed here as well, because IndexIsCurrent may have returned before it tested any entry,
    // for example when there was no index file.
    AgeTest(e, false);
    uint8_t bytes[kEntrySize];
    EncodeEntry(e, bytes);
    if (!f.Write(bytes, kEntrySize)) {
      LogLine(100, "Unable to write Nodelist information to index file.");
      return 0;
    }
  }
  if (!f.Close()) {
    LogLine(100, "Unable to write Nodelist information to index file.");
    return 0;
  }
  return 1;
}

// ---- Load -----------------------------------------------------------------------

// Clears the signature of an index whose tree cannot be loaded, so that the
// next start rebuilds it instead of trusting it again.
void NodeLists::SpoilIndex(const std::string& name) {
  // ReadWrite keeps the contents, so only the four signature bytes change.
  platform::File f = platform::Open(name, platform::OpenMode::ReadWrite);
  const uint8_t zero[4] = {0, 0, 0, 0};
  if (f.IsOpen()) f.PWrite(zero, sizeof zero, 0);
}

// The tree behind the header, in one sequential read into one buffer.
bool NodeLists::ReadTree(const std::string& name) {
  platform::File f = platform::Open(name, platform::OpenMode::Read);
  if (!f.IsOpen()) {
    LogLine(100, "Unable to open index file.");
    return false;
  }
  // The offset comes from the configured entries, not from the file, so it is right only after
  // IndexIsCurrent or CompileIndex has made the two agree.
  const uint64_t offset = kIndexHeaderSize + entries.size() * kEntrySize;
  if (!f.Seek(offset)) {
    LogLine(100, "Unable to seek in index file.");
    return false;
  }
  const int64_t size = f.Size();
  std::string bytes;
  // A negative size is ruled out before the cast to unsigned, and a file that ends with the header
  // holds no tree.
  bool ok = size >= 0 && static_cast<uint64_t>(size) > offset;
  if (ok) {
    bytes.resize(static_cast<size_t>(static_cast<uint64_t>(size) - offset));
    ok = f.ReadExact(bytes.data(), bytes.size()) &&
         tree.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // Closed before SpoilIndex opens the same file for writing.
  f.Close();
  if (!ok) {
    LogLine(100, "Unable to load index file.");
    SpoilIndex(name);
    return false;
  }
  return true;
}

int NodeLists::LoadIndex() {
  tree.Clear();
  if (entries.empty()) return 1;
  CheckPoint = kCheckIndexIsCurrent;
  if (!IndexIsCurrent()) {
    CheckPoint = kCheckCompileIndex;
    if (Run().dryRun) return CompileInMemory();  // a dry run writes no index
    if (!CompileIndex()) return 0;
  }
  CheckPoint = kCheckLoadIndex;
  // A freshly built index is also read back from the file, so both paths load the tree in the same
  // way.
  return ReadTree(IndexFileName()) ? 1 : 0;
}

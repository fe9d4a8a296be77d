#include "recovery/lo_list.h"

#include <cerrno>

#include "core/log_stream.h"
#include "core/platform.h"

namespace {

// Paths of this system can be far longer than the 1022 characters of the
// lists' original format.
constexpr size_t kMaxLoLine = 4095;

char MapUtLetter(char first) {
  switch (first) {
    case 'O': return 'F';
    case 'o': return 'f';
    default: return first;
  }
}

bool IsUtExtension(std::string_view ext) {
  if (ext.size() != 4 || ext[0] != '.') return false;
  auto up = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  char f = up(ext[1]);
  return (f == 'D' || f == 'C' || f == 'H' || f == 'O') && up(ext[2]) == 'U' && up(ext[3]) == 'T';
}

// Removes a leading "^" or "#".
std::string_view WithoutPrefix(std::string_view entry) {
  if (!entry.empty() && (entry[0] == '^' || entry[0] == '#')) entry.remove_prefix(1);
  return entry;
}

}  // namespace

std::string LoPathFor(std::string_view path) {
  std::string out(path);
  if (out.size() < 4) return out;
  std::string_view ext = std::string_view(out).substr(out.size() - 4);
  if (!IsUtExtension(ext)) return out;
  size_t n = out.size();
  bool lower = out[n - 2] == 'u';
  out[n - 3] = MapUtLetter(out[n - 3]);
  out[n - 2] = lower ? 'l' : 'L';
  out[n - 1] = lower ? 'o' : 'O';
  return out;
}

bool LoList::LoadLo(const std::string& path) {
  entries_.clear();
  std::string name = platform::ResolvePath(LoPathFor(path));
  if (!platform::FileExists(name)) {
    // A missing list is an empty one; anything else in its place is an error.
    if (!platform::Stat(name).exists) return true;
    errno = EISDIR;
    return false;
  }
  platform::TextReader reader;
  if (!reader.Open(name)) return false;
  std::string line;
  while (reader.ReadLine(line, kMaxLoLine)) {
    if (line.empty() || line[0] == '~') continue;
    AddLo(line);
  }
  if (reader.Error()) {
    entries_.clear();
    return false;
  }
  return true;
}

void LoList::AddLo(std::string_view entry) {
  for (const auto& e : entries_)
    if (e == entry) return;
  entries_.emplace_back(entry);
}

void LoList::RemoveLo(std::string_view path) {
  if (DetailLog()) Log().Level(105) << "Delete " << path << " from ?LO" << '\n';
  for (auto& e : entries_)
    if (!e.empty() && e[0] != '~' && WithoutPrefix(e) == path) e[0] = '~';
  if (DetailLog()) Log().Level(105) << "Done" << '\n';
}

bool LoList::SaveLo(const std::string& path) {
  if (entries_.empty()) return true;  // nothing was loaded or added
  std::string text;
  for (const auto& e : entries_) {
    if (e.empty() || e[0] == '~') continue;
    text += e;
    text += '\n';
  }
  entries_.clear();
  std::string name = platform::ResolvePath(LoPathFor(path));
  if (text.empty()) {
    // Nothing left to send: the list goes away (a missing one is fine).
    return platform::RemoveFile(name) || errno == ENOENT;
  }
  std::string dir(platform::DirPart(name));
  if (!dir.empty()) platform::MakeDirs(dir);
  return platform::WriteFileAtomic(name, text);
}

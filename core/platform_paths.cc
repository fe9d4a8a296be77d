// Path arithmetic of the platform layer: pure string functions, no system
// calls except getcwd for MakeAbsolute.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "core/platform.h"

namespace platform {

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string NormalizePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// A leading separator alone decides: C:\FIDO\A.ZIP counts as relative, so MakeAbsolute puts the
// working directory in front of it.
bool IsAbsolute(std::string_view path) { return !path.empty() && IsSep(path[0]); }

// The colon also ends the directory here, so C:A.ZIP gives A.ZIP, while DirPart gives nothing for
// it. Both results are views into the argument and must not outlive it.
std::string_view FilePart(std::string_view path) {
  size_t p = path.find_last_of("/\\:");
  return p == std::string_view::npos ? path : path.substr(p + 1);
}

std::string_view DirPart(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  if (p == std::string_view::npos) return {};
  if (p == 0) return path.substr(0, 1);  // the root itself
  return path.substr(0, p);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (!IsSep(out.back())) out.push_back('/');
  // Separators at the start of the name are dropped, so even an absolute name lands below the
  // directory: /out/ and /x.flo give /out/x.flo.
  size_t skip = 0;
  while (skip < name.size() && IsSep(name[skip])) ++skip;
  out.append(name.substr(skip));
  return out;
}

std::string MakeAbsolute(std::string_view path) {
  std::string p = NormalizePath(path);
  if (!IsAbsolute(p)) {
    char cwd[PATH_MAX];
    // Without a working directory the path comes back relative and unfolded.
    if (getcwd(cwd, sizeof cwd) == nullptr) return p;
    p = JoinPath(cwd, p);
  }
  // Fold "." and ".." components.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      // A .. above the root is dropped. Folding works on the text alone and, unlike RealPath,
      // follows no symbolic links: /a/./b/../c\d becomes /a/c/d.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  if (out.empty()) out.assign(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict)
  if (p.size() > 1 && p.back() == '/' && out != "/") out.push_back('/');
  return out;
}

std::string RealPath(std::string_view path) {
  std::string p = NormalizePath(path);
  char buf[PATH_MAX];
  // realpath needs the path to exist; a failure gives an empty string.
  if (realpath(p.c_str(), buf) == nullptr) return {};
  return buf;
}

std::string StripTrailingSlash(std::string_view path) {
  std::string out = NormalizePath(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace platform

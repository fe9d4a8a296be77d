/*
 * Gives the fuzz targets a silent log, a private directory and a clean start for each input.
 * Init() does the one-time part and BeginInput() calls it, so a target may begin with either. The
 * directory's path is the shared state: empty means not yet initialized, and WriteInput() builds
 * its file paths from it.
 */
#include "fuzz/fuzz_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/state.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/settings.h"

namespace fuzz {

namespace {

std::string& WorkDirPath() {
  static std::string path;
  return path;
}

void RemoveWorkDir() {
  if (WorkDirPath().empty()) return;
  std::error_code ec;
  // Leaves the directory before deleting it.
  if (chdir("/") != 0) return;
  std::filesystem::remove_all(WorkDirPath(), ec);
}

}  // namespace

void Init() {
  if (!WorkDirPath().empty()) return;
  Log().SetConsoleSink([](std::string_view) {});
  Log().SetFileSink([](std::string_view) {});
  Log().SetErrorSink([](std::string_view) {});
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bravik-fuzz-XXXXXX";
  // mkdtemp replaces the X characters inside tmpl, which then holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr || chdir(tmpl.c_str()) != 0) {
    perror("bravik fuzz: working directory");
    abort();
  }
  // Stored only after both calls succeeded. The static string was constructed before atexit is
  // called, so it outlives the handler that reads it.
  WorkDirPath() = tmpl;
  atexit(RemoveWorkDir);
}

void BeginInput() {
  Init();
  ResetAllState();
  platform::SetClock(nullptr);
  Log().SetLogLevel(9);
  std::error_code ec;
  // Entered again for each input, in case the previous one changed the current directory.
  if (chdir(WorkDirPath().c_str()) != 0) Fail("cannot enter the working directory");
  for (const auto& e : std::filesystem::directory_iterator(WorkDirPath(), ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

const std::string& WorkDir() { return WorkDirPath(); }

std::string WriteInput(std::string_view name, std::string_view data) {
  std::string path = WorkDirPath() + "/" + std::string(name);
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot write the input file");
  if (!data.empty() && fwrite(data.data(), 1, data.size(), f) != data.size()) Fail("short write of the input file");
  fclose(f);
  return path;
}

std::string WriteInput(std::string_view name, const uint8_t* data, size_t size) {
  return WriteInput(name, std::string_view(reinterpret_cast<const char*>(data), size));
}

std::string_view Input::Line() {
  size_t start = pos_;
  while (pos_ < size_ && data_[pos_] != '\n') ++pos_;
  std::string_view line(reinterpret_cast<const char*>(data_ + start), pos_ - start);
  // Steps over the newline: "ab\ncd" gives "ab", then "cd", then empty views.
  if (pos_ < size_) ++pos_;
  return line;
}

std::string Escaped(std::string_view s) {
  std::string out;
  // unsigned char keeps bytes from 128 up positive, so 0xff prints as \xff with two digits.
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

void Fail(const char* what) {
  fprintf(stderr, "bravik fuzz: %s\n", what);
  abort();
}

}  // namespace fuzz

// A temporary directory for the tests of the library, removed with
// everything in it at the end of the test.
#ifndef BRAVIK_MSGAPI_TEST_DIR_H_
#define BRAVIK_MSGAPI_TEST_DIR_H_

#include <string>
#include <vector>

#include "core/platform.h"

namespace msgapi {

// Owns its directory from construction to destruction. Copying is deleted because the first copy
// destroyed would remove the tree the other still uses.
class TestDir {
 public:
  TestDir() {
    path_ = platform::TempName("/tmp", "msgapi_test_");
    platform::MakeDir(path_);
  }
  ~TestDir() { RemoveTree(path_); }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  static std::string Read(const std::string& file) {
    std::string data;
    platform::ReadFile(file, data);
    return data;
  }
  // Replaces the whole file: truncating on open means a shorter text leaves no tail of a longer
  // one. The file is closed before returning, so a test can read or reopen it at once.
  static void Write(const std::string& file, const std::string& data) {
    platform::File f = platform::Open(file, platform::OpenMode::CreateTruncate);
    f.Write(data);
    f.Close();
  }

 private:
  // Works depth first, emptying each directory before removing it, since a directory with entries
  // left cannot be removed by a plain rmdir.
  static void RemoveTree(const std::string& dir) {
    std::vector<platform::DirEntry> entries;
    platform::ListDir(dir, "*", entries);
    for (const platform::DirEntry& e : entries) {
      std::string p = dir + "/" + e.name;
      if (e.info.isDir) {
        RemoveTree(p);
      } else {
        platform::RemoveFile(p);
      }
    }
    platform::RemoveDir(dir);
  }
  std::string path_;
};

}  // namespace msgapi

#endif  // BRAVIK_MSGAPI_TEST_DIR_H_

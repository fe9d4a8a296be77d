// A file published under a temporary name: it is written whole under a
// private name in its directory ("<prefix>XXXXXXXX.tmp", created new, never
// through a link) while this object holds an flock on it, then renamed into
// place. One rule for what a kill leaves: a temporary file of the prefix
// that nobody holds locked is garbage (RemoveLeftTemps).
#ifndef BRAVIK_RECOVERY_PUBLISH_H_
#define BRAVIK_RECOVERY_PUBLISH_H_

#include <string>
#include <string_view>

#include "core/platform.h"

namespace recovery {

class Publication {
 public:
  Publication() = default;
  ~Publication() { Discard(); }
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  bool Create(const std::string& dir, std::string_view prefix);
  platform::File& file() { return file_; }
  const std::string& temp() const { return temp_; }
  // Renames the file to target: false (errno EEXIST) when the name is
  // taken and replace is false. The lock goes once it is published.
  bool Publish(const std::string& target, bool replace);
  // Removes the temporary file, if it is still there.
  void Discard();

 private:
  platform::File file_;
  std::string temp_;
};

// Removes the files "<prefix>*.tmp" of the directory that nobody holds.
void RemoveLeftTemps(const std::string& dir, std::string_view prefix);

}  // namespace recovery

#endif  // BRAVIK_RECOVERY_PUBLISH_H_

/*
 * Chooses where the file for an external program goes, fits the program's command line to that
 * path and cleans up afterwards. Prepare must come first, as it sets the path and the private
 * directory that the other steps go by; an empty private directory means that the command line
 * stays unchanged.
 */
#include "templates/call_file.h"

#include <cerrno>

#include "core/log_stream.h"
#include "core/platform.h"
#include "core/sys_error.h"

bool CallFile::Prepare(const std::string& configured) {
  // Once the members are overwritten, nothing could find the file and directory of an earlier call
  // any more.
  Remove();
  configured_ = configured;
  if (platform::FilePart(configured).size() != configured.size()) {
    path_ = configured;
    return true;
  }
  privateDir_ = platform::MakePrivateDir("bravik-call-");
  if (privateDir_.empty()) {
    Log().Level(100) << "Unable to create a private directory for '" << configured << "', errno: " << ErrnoText(errno)
                     << '\n';
    return false;
  }
  path_ = platform::JoinPath(privateDir_, configured);
  return true;
}

std::string CallFile::CommandLine(std::string_view commandLine) const {
  if (privateDir_.empty()) return std::string(commandLine);
  std::string out;
  size_t i = 0;
  while (i < commandLine.size()) {
    const size_t start = i;
    while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    out.append(commandLine.substr(start, i - start));
    const size_t word = i;
    while (i < commandLine.size() && commandLine[i] != ' ' && commandLine[i] != '\t') ++i;
    const std::string_view w = commandLine.substr(word, i - word);
    // Only a whole word matches: for the name "a.txt", the words "<a.txt" and "x/a.txt" stay as
    // they are.
    out.append(w == configured_ ? std::string_view(path_) : w);
  }
  return out;
}

void CallFile::Remove() {
  // Whatever is in the private directory is ours.
  if (!path_.empty() && (written_ || !privateDir_.empty())) platform::RemoveFile(path_);
  if (!privateDir_.empty()) platform::RemoveDir(privateDir_);
  path_.clear();
  privateDir_.clear();
  written_ = false;
}

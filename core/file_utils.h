// File utilities shared by the configuration handlers, the bases, the
// actions and the outbound code. They hold no state and report nothing
// except DirExists' detail lines; callers log their own messages.
#ifndef BRAVIK_CORE_FILE_UTILS_H_
#define BRAVIK_CORE_FILE_UTILS_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// 1 when the path names an existing directory; else 0 after a level 105
// line saying why ("DirExists: stat return -1. Errno: " / "DirExists:
// dd.st_mode:").
int DirExists(const std::string& path);

struct StdioCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
using StdioFile = std::unique_ptr<FILE, StdioCloser>;

// Creates the missing directories of the path's directory part (failures
// ignored), then opens the file with a stdio mode ("wb", "rt", "a+t"; the
// text flag 't' is accepted and means nothing here). Empty when it cannot
// be opened (errno set). For "w" and "wb" the file is opened as actions
// write files (platform::OpenForWriting): never through a symbolic link,
// and only when it is a regular file.
StdioFile OpenWithPath(const std::string& path, std::string_view mode);

// Flushes and closes a stream; false when a buffered write or the close
// failed (the data may not be on disk).
bool CloseChecked(StdioFile& f);

// Copies source to target, replacing the target: the copy is written under a
// temporary name beside the target and renamed over it, so a failed copy
// leaves an existing target as it was. Source and target naming the same
// file is a success that touches nothing. 1 on success, 0 on failure.
int CopyFile(const std::string& target, const std::string& source);

// Moves source to target (replacing it): a rename where possible, else
// CopyFile and the source deleted. 1 when the file is at the target and the
// source is gone (or both name the same file), else 0; when only the delete
// failed the copy stays.
int MoveFile(const std::string& target, const std::string& source);

// As CopyFile and MoveFile, but an existing target (a link or anything
// else) is never replaced: 0 with errno EEXIST then. The copy is still made
// under a temporary name and put in place with one rename.
int CopyFileNoReplace(const std::string& target, const std::string& source);
int MoveFileNoReplace(const std::string& target, const std::string& source);

// Whether both name regular files with the same bytes (links followed).
bool SameContent(const std::string& a, const std::string& b);

// Runs a command line split at blanks (no quoting, runs of blanks give no
// empty arguments, at most 199 arguments, the line cut at 4095
// characters); the program is searched in PATH when its name holds no
// directory. Its exit status, or -1 when it could not be started.
int RunProgram(std::string_view commandLine);

// 1 when every character is a decimal (hexadecimal) digit; an empty text
// counts. Else 0.
int IsNumber(std::string_view text);
int IsHexNumber(std::string_view text);

#endif  // BRAVIK_CORE_FILE_UTILS_H_
